// A mutex for the session's state. MinGW's win32 thread model has no
// std::mutex, so on Windows it is a critical section.
#pragma once

#ifdef _WIN32
#include <windows.h>

class QzLock {
public:
    QzLock() { InitializeCriticalSection(&section_); }
    ~QzLock() { DeleteCriticalSection(&section_); }
    QzLock(const QzLock&) = delete;
    QzLock& operator=(const QzLock&) = delete;
    void lock() { EnterCriticalSection(&section_); }
    void unlock() { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};
#else
#include <mutex>

typedef std::mutex QzLock;
#endif
