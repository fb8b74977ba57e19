// An environment variable set for as long as this lives, so that the
// processes started meanwhile (a player pointed at the paced PCM's HOME)
// see it, and the rest of the program does not. An empty value leaves the
// variable as it was.
#pragma once

#include <cstdlib>
#include <string>

struct ScopedEnv {
    const char* name;
    std::string old;
    bool had;
    ScopedEnv(const char* n, const std::string& value) : name(n), had(getenv(n) != nullptr)
    {
        if (had)
            old = getenv(n);
        if (!value.empty())
            setenv(n, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (had)
            setenv(name, old.c_str(), 1);
        else
            unsetenv(name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
};
