// Runs a piece of the real library in a forked child and collects what it did:
// its exit status, standard output and error, and a report written on a
// descriptor of its own. Calls that end the process (usage errors, fatal
// messages) and calls that change ids, mounts or descriptors stay out of the test
// process this way.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace child {

// The report descriptor in the child; every other descriptor above 2 is closed
// before the body runs, so the body starts from a known descriptor table.
inline constexpr int REPORT_FD = 100;

struct result {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
    std::string report;
};

inline void report(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
inline void report(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vdprintf(REPORT_FD, fmt, ap);
    va_end(ap);
}

inline void close_others()
{
    for (int fd = 3; fd < 1024; fd++)
        if (fd != REPORT_FD)
            close(fd);
}

// The body runs in the child; returning from it ends the child with status 0
// without running exit handlers.
inline result run(const std::function<void()> &body)
{
    int out[2], err[2], rep[2];
    if (pipe(out) || pipe(err) || pipe(rep))
        abort();
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == -1)
        abort();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        dup2(rep[1], REPORT_FD);
        close_others();
        body();
        fflush(nullptr);
        _exit(0);
    }
    close(out[1]);
    close(err[1]);
    close(rep[1]);
    result r;
    struct pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {rep[0], POLLIN, 0}};
    std::string *dest[3] = {&r.out, &r.err, &r.report};
    int open_count = 3;
    while (open_count > 0) {
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            abort();
        }
        for (int i = 0; i < 3; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                dest[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

} // namespace child
