/*
 * Points the default ALSA device of a home directory at the qzpaced plugin, swaps the plugin's
 * fault word, and totals its stats file.
 */
#include "paced_home.h"

#include <cstdio>
#include <sys/stat.h>

bool write_paced_home(const std::string& home, const std::string& stats, const std::string& out,
                      const std::string& fault)
{
    // An existing directory is fine: mkdir's result is ignored.
    mkdir(home.c_str(), 0700);
    FILE* rc = fopen((home + "/.asoundrc").c_str(), "w");
    if (!rc)
        return false;
    fprintf(rc, "pcm_type.qzpaced { lib \"%s\" }\n", QZ_PACED_PLUGIN);
    fprintf(rc, "pcm.!default { type qzpaced; stats \"%s\"", stats.c_str());
    if (!out.empty())
        fprintf(rc, "; file \"%s\"", out.c_str());
    if (!fault.empty())
        fprintf(rc, "; fault \"%s\"", fault.c_str());
    fprintf(rc, " }\n");
    return fclose(rc) == 0;
}

bool set_paced_fault(const std::string& fault, const char* word)
{
    // A rename replaces the fault file whole, so a reader never sees a partial word.
    std::string next = fault + ".next";
    FILE* f = fopen(next.c_str(), "w");
    if (!f)
        return false;
    fputs(word, f);
    return fclose(f) == 0 && rename(next.c_str(), fault.c_str()) == 0;
}

bool read_paced_stats(const std::string& stats, PacedStats* s)
{
    *s = PacedStats{};
    FILE* f = fopen(stats.c_str(), "r");
    if (!f)
        return false;
    char format[32];
    unsigned channels;
    unsigned long long played, wakeups, xruns;
    // Each nine-field record is one open; reading stops at the first that does not match. Records
    // with played 100 and 50 give 150, while rate and period keep the last record's.
    while (fscanf(f, " rate %u channels %u format %31s period %u buffer %u avail_min %u played %llu wakeups %llu xruns %llu",
                  &s->rate, &channels, format, &s->period, &s->buffer, &s->availMin, &played, &wakeups, &xruns) == 9) {
        s->opens++;
        s->format = format;
        s->played += played;
        s->wakeups += wakeups;
        s->xruns += xruns;
    }
    fclose(f);
    return s->opens > 0;
}
