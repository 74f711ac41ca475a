// Runs a piece of code in a forked child with its standard output and error captured,
// so tests can watch messages and exit statuses of code that ends the process.
#pragma once

#include <functional>
#include <string>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

struct child_result {
    int status;      // exit status, or 128 + signal number
    std::string out; // what fd 1 received
    std::string err; // what fd 2 received
};

// Both streams go to one pipe when merged is true (their order is then visible).
inline child_result run_child(const std::function<void()> &body, bool merged = false)
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return {-1, "", "pipe failed"};
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(merged ? out[1] : err[1], 2);
        close(out[0]);
        close(err[0]);
        close(out[1]);
        close(err[1]);
        body();
        fflush(stdout);
        _exit(0);
    }
    close(out[1]);
    close(err[1]);
    child_result r{-1, "", ""};
    // Read both pipes together so a child filling one of them never blocks.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open_count = 2;
    while (open_count > 0 && poll(fds, 2, -1) >= 0) {
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}
