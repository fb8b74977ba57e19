// What a game reads of its session, and the layout of the public records
// for the bindings that restate them.
#include "session.h"

#include "failure.h"

#include <cstring>

// The two-step macro lets the version macros expand before `#` turns them into text, so major 1,
// minor 2 and patch 3 give "1.2.3" rather than the macro names.
#define QZ_TEXT(x) #x
#define QZ_VERSION_TEXT(a, b, c) QZ_TEXT(a) "." QZ_TEXT(b) "." QZ_TEXT(c)

const char* qzhost_version(void)
{
    return QZ_VERSION_TEXT(QZHOST_VERSION_MAJOR, QZHOST_VERSION_MINOR, QZHOST_VERSION_PATCH);
}

bool qzhost_get_status(qzhost_session* session, qzhost_status* status, char* err, size_t errSize)
{
    if (session == nullptr)
        return fail(err, errSize, "no session (a null pointer)");
    if (status == nullptr)
        return fail(err, errSize, "no status record (a null pointer)");
    QzGuard guard(session->lock);
    // An end that the thread has not noticed yet is noticed here, so that
    // the state never lags a wait that has seen it.
    if (!session->exited && session->process.handle != nullptr &&
        WaitForSingleObject(session->process.handle, 0) == WAIT_OBJECT_0)
        qz_record_end(session);
    *status = session->status;
    // These overwrite the copied record with the live fields: once the player has ended, the pid
    // reads 0, and decoding is true only while a decode is pending.
    status->running = !session->exited;
    status->playerPid = session->exited ? 0 : session->process.pid;
    status->decoding = session->decode != nullptr;
    return true;
}

namespace {

// One row per record or field. The row with a null name gives the whole record's size at offset 0.
struct Field {
    const char* record;
    const char* name;  // null: the record itself
    uint32_t offset;
    uint32_t size;
};

#define QZ_RECORD(r) {#r, nullptr, 0, sizeof(r)}
// The null pointer sits inside sizeof, which is unevaluated, so nothing is dereferenced.
#define QZ_FIELD(r, f) {#r, #f, offsetof(r, f), sizeof(static_cast<r*>(nullptr)->f)}

const Field FIELDS[] = {
    QZ_RECORD(qzhost_status),
    QZ_FIELD(qzhost_status, running),
    QZ_FIELD(qzhost_status, playerPid),
    QZ_FIELD(qzhost_status, playing),
    QZ_FIELD(qzhost_status, decoding),
    QZ_FIELD(qzhost_status, volume),
    QZ_FIELD(qzhost_status, restarts),
    QZ_FIELD(qzhost_status, gaveUp),
    QZ_FIELD(qzhost_status, lastEnd),
    QZ_FIELD(qzhost_status, lastCode),
    QZ_FIELD(qzhost_status, path),
    QZ_FIELD(qzhost_status, reason),
    QZ_RECORD(qzhost_file_info),
    QZ_FIELD(qzhost_file_info, format),
    QZ_FIELD(qzhost_file_info, sampleRate),
    QZ_FIELD(qzhost_file_info, channels),
    QZ_FIELD(qzhost_file_info, bitsPerSample),
    QZ_FIELD(qzhost_file_info, decoded),
    QZ_FIELD(qzhost_file_info, frames),
    QZ_FIELD(qzhost_file_info, seconds),
    QZ_FIELD(qzhost_file_info, description),
    QZ_FIELD(qzhost_file_info, warning),
};

}  // namespace

// The first row matching both names wins. A null `field` asks for the record itself, so
// ("qzhost_status", null) yields offset 0 and sizeof(qzhost_status). Either output may be null. An
// unknown name returns false and leaves both outputs untouched.
bool qzhost_layout(const char* record, const char* field, uint32_t* offset, uint32_t* size)
{
    if (record == nullptr)
        return false;
    for (const Field& f : FIELDS) {
        bool same = strcmp(f.record, record) == 0 &&
                    (field == nullptr ? f.name == nullptr : f.name != nullptr && strcmp(f.name, field) == 0);
        if (!same)
            continue;
        if (offset != nullptr)
            *offset = f.offset;
        if (size != nullptr)
            *size = f.size;
        return true;
    }
    return false;
}
