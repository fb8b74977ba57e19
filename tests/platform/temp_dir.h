// A fresh directory under the system's temporary directory, removed with all
// it holds when the test ends.
#pragma once

#include <string>

struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string file(const char* name) const;
};

// Writes `text` to `path`, replacing it.
void write_text(const std::string& path, const std::string& text);
