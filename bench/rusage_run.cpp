/*
 * Starts a child with fork and execv, reaps it with wait4 to take the kernel's accounting for it,
 * and in wrapper mode hands those figures on through a one-line text file. rusage_wrap_main's
 * fprintf and read_wrapped_usage's fscanf must keep the same five fields in the same order.
 */
#include "rusage_run.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static double seconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

static bool wait_usage(pid_t pid, ProcUsage* usage)
{
    int status = 0;
    rusage ru;
    pid_t got;
    // Retries only on EINTR; any other failure, or a different pid, gives false.
    while ((got = wait4(pid, &status, 0, &ru)) < 0 && errno == EINTR) {
    }
    if (got != pid)
        return false;
    usage->user_s = seconds(ru.ru_utime);
    usage->sys_s = seconds(ru.ru_stime);
    usage->maxrss_kb = ru.ru_maxrss;
    usage->nvcsw = ru.ru_nvcsw;
    // A child killed by a signal reports 128 plus its number, SIGKILL giving 137, so a killed
    // child never reads as 0.
    usage->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

bool run_measured(const std::vector<std::string>& argv, const std::vector<std::string>& env, ProcUsage* usage)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // The environment is changed in the child only; the parent's stays as it was.
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execv(args[0], args.data());
        // 127 marks a failed exec, which run_measured counts as failure, so a program that itself
        // exits with 127 counts as failed too.
        _exit(127);
    }
    return wait_usage(pid, usage) && usage->exitCode != 127;
}

int rusage_wrap_main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    pid_t pid = fork();
    if (pid < 0)
        return 2;
    if (pid == 0) {
        // argv[2] is the output file; argv[3] onward is the program and its arguments, and argv's
        // closing null ends the list.
        execv(argv[3], argv + 3);
        _exit(127);
    }
    // The player's end is what the host waits for: the wrapper ends with it.
    signal(SIGINT, SIG_IGN);
    ProcUsage usage;
    if (!wait_usage(pid, &usage))
        return 2;
    FILE* f = fopen(argv[2], "w");
    if (f != nullptr) {
        fprintf(f, "%.6f %.6f %ld %ld %d\n", usage.user_s, usage.sys_s, usage.maxrss_kb, usage.nvcsw, usage.exitCode);
        fclose(f);
    }
    // The child's code is passed on; 2 is kept for the wrapper's own failures.
    return usage.exitCode;
}

bool read_wrapped_usage(const std::string& path, ProcUsage* usage)
{
    FILE* f = fopen(path.c_str(), "r");
    if (f == nullptr)
        return false;
    // Only a line with all five fields counts.
    bool ok = fscanf(f, "%lf %lf %ld %ld %d", &usage->user_s, &usage->sys_s, &usage->maxrss_kb, &usage->nvcsw,
                     &usage->exitCode) == 5;
    fclose(f);
    return ok;
}
