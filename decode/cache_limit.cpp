/*
 * Recognises the cache's file names, reads its size limit from the environment, and evicts.
 * cache_evict lists the directory once, summing and collecting the entries and removing on the
 * spot any temporary file whose decoder is gone or that has gone stale. It then removes entries
 * oldest first by modification time until their total is at or under the limit.
 */
#include "cache_limit.h"

#include "os.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

const uint64_t DEFAULT_LIMIT_MB = 512;
const uint64_t MB = 1024 * 1024;
// A host touches the entry it plays at least once a minute; an entry
// touched more recently than this is taken to be playing.
const int64_t IN_USE_SECONDS = 300;
// A decoder rewrites its temporary file continuously; one left untouched
// this long belongs to no live decoder, even if its process id was reused.
const int64_t STALE_TEMP_SECONDS = 600;

const size_t KEY_DIGITS = 32;
const char ENTRY_SUFFIX[] = ".wav";
const char TEMP_SUFFIX[] = ".part";

bool is_key(const std::string& name)
{
    // Only the first 32 characters must be lowercase hex; what follows is checked by the callers.
    if (name.size() < KEY_DIGITS)
        return false;
    for (size_t i = 0; i < KEY_DIGITS; i++)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f')))
            return false;
    return true;
}

}  // namespace

bool cache_entry_name(const std::string& name)
{
    // Exactly the key followed by ".wav", nothing after it.
    return is_key(name) && name.compare(KEY_DIGITS, std::string::npos, ENTRY_SUFFIX) == 0;
}

bool cache_temp_name(const std::string& name, uint32_t* pid)
{
    // KEY.wav.PID.part
    size_t prefix = KEY_DIGITS + sizeof ENTRY_SUFFIX - 1;
    size_t suffix = sizeof TEMP_SUFFIX - 1;
    if (!is_key(name) || name.size() <= prefix + 1 + suffix || name.compare(KEY_DIGITS, prefix - KEY_DIGITS, ENTRY_SUFFIX) != 0 ||
        name[prefix] != '.' || name.compare(name.size() - suffix, suffix, TEMP_SUFFIX) != 0)
        return false;
    std::string digits = name.substr(prefix + 1, name.size() - suffix - prefix - 1);
    // At most ten digits and no more than 0xFFFFFFFF, so the value fits a uint32_t; "4294967296"
    // is rejected.
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    uint64_t value = std::strtoull(digits.c_str(), nullptr, 10);
    if (value > 0xFFFFFFFFu)
        return false;
    *pid = static_cast<uint32_t>(value);
    return true;
}

uint64_t cache_limit_bytes()
{
    const char* text = std::getenv("QZMUSIC_CACHE_MAX_MB");
    if (text == nullptr || text[0] == '\0')
        return DEFAULT_LIMIT_MB * MB;
    char* end = nullptr;
    unsigned long long mb = std::strtoull(text, &end, 10);
    // Trailing text, a leading minus (which strtoull would accept and negate) and a value whose
    // byte count would overflow all give the default; "64" gives 67108864 bytes.
    if (*end != '\0' || text[0] == '-' || mb > (UINT64_MAX / MB))
        return DEFAULT_LIMIT_MB * MB;
    return mb * MB;
}

void cache_evict(const std::string& dir, const std::string& keep, uint64_t limit)
{
    std::vector<QzdEntry> files = qzd_list(dir);
    int64_t now = qzd_now();
    std::vector<QzdEntry> entries;
    uint64_t total = 0;
    for (const QzdEntry& f : files) {
        uint32_t pid = 0;
        if (cache_entry_name(f.name)) {
            entries.push_back(f);
            total += f.size;
        } else if (cache_temp_name(f.name, &pid) && pid != qzd_pid() &&
                   (!qzd_process_runs(pid) || now - f.mtime > STALE_TEMP_SECONDS)) {
            qzd_remove(dir + "/" + f.name);
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const QzdEntry& a, const QzdEntry& b) { return a.mtime < b.mtime; });
    for (const QzdEntry& e : entries) {
        if (total <= limit)
            break;
        // Skipped entries still count toward the total, so the loop can end above the limit.
        if (e.name == keep || now - e.mtime < IN_USE_SECONDS)
            continue;
        // The total falls only when the removal succeeds.
        if (qzd_remove(dir + "/" + e.name))
            total -= e.size;
    }
}
