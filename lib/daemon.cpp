// Detaching from the terminal, and tidying the descriptors of a process that
// stays where it is.
#include "lib/runtime.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

void daemonize(unsigned flags)
{
    if (flags & DETACH_TO_ROOT_DIR)
        checked_chdir("/");
    // /dev/null lands on the lowest free descriptor; duplicating it until it is
    // above 1 leaves 0, 1 and 2 all open.
    int null_fd = checked_open("/dev/null", O_RDWR);
    while (null_fd <= 1) {
        int next = dup(null_fd);
        if (next == -1)
            break;
        null_fd = next;
    }
    if (!(flags & DETACH_IN_PLACE)) {
        // Pending output is written once, by the parent, not again by the child.
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == -1)
            msg_fatal_errno("fork");
        if (pid != 0)
            _exit(0);
        setsid();
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
    }
    if (null_fd > 2) {
        close(null_fd);
        if (flags & DETACH_CLOSE_INHERITED)
            for (int fd = null_fd - 1; fd >= 3; fd--)
                close(fd);
    }
}
