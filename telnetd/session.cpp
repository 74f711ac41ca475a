// A new session: a pseudo-terminal, the opening negotiation, and a child that makes
// the terminal its own, prints the issue file and becomes the login program.
#include "telnetd/telnetd.h"
#include "lib/runtime.h"
#include "login/login.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr size_t PTY_NAME_SIZE = 32;
// Tabs are expanded to spaces (the terminal's XTABS value).
constexpr tcflag_t MODE_XTABS = 0x1800;

} // namespace

int open_pty(char *name, size_t size)
{
    int fd = open("/dev/ptmx", O_RDWR | O_NOCTTY);
    if (fd <= 0)
        return -1;
    (void)grantpt(fd);
    (void)unlockpt(fd);
    const char *slave = ptsname(fd);
    if (!slave) {
        msg_warn_errno("ptsname error (is /dev/pts mounted?)");
        close(fd);
        return -1;
    }
    copy_bounded(name, slave, size);
    return fd;
}

void queue_telnet_command(telnet_session *s, unsigned char command, unsigned char option)
{
    unsigned char *at = s->to_net + s->to_net_fill;
    at[0] = TELNET_IAC;
    at[1] = command;
    at[2] = option;
    s->to_net_fill += 3;
    s->to_net_count += 3;
}

// The child's way from fork to the login program; never returns.
[[noreturn]] static void session_child(const char *tty_name)
{
    setsid();
    int tty = checked_open(tty_name, O_RDWR);
    dup2(tty, 0);
    dup2(tty, 1);
    dup2(tty, 2);
    if (close_range(3, ~0U, 0) != 0)
        for (int fd = 3; fd <= max_fd || fd <= tty; fd++)
            close(fd);
    tcsetpgrp(0, getpid());

    struct termios modes;
    tcgetattr(0, &modes);
    modes.c_lflag |= ECHO;
    modes.c_oflag |= ONLCR | MODE_XTABS;
    modes.c_iflag |= ICRNL;
    modes.c_iflag &= ~static_cast<tcflag_t>(IXOFF);
    tcsetattr(0, TCSANOW, &modes);

    print_issue(issue_path, nullptr);

    // The server ignores SIGPIPE for itself; the login program and the user's
    // shell get the usual disposition back.
    signal(SIGPIPE, SIG_DFL);
    char *argv[] = {const_cast<char *>(login_path), nullptr};
    execv(login_path, argv);
    msg_fatal_errno("execv %s", login_path);
}

telnet_session *open_session(int sock_in, int sock_out)
{
    auto *s = static_cast<telnet_session *>(checked_zalloc(sizeof(telnet_session)));
    s->to_pty = s->rings;
    s->to_net = s->rings + SESSION_RING_SIZE;

    char tty_name[PTY_NAME_SIZE];
    int fd = open_pty(tty_name, sizeof tty_name);
    if (fd < 0) {
        msg_warn("all terminals in use");
        free(s);
        return nullptr;
    }
    // select covers descriptors below FD_SETSIZE only.
    if (fd >= FD_SETSIZE || sock_in >= FD_SETSIZE || sock_out >= FD_SETSIZE) {
        msg_warn("too many connections: descriptor %d is beyond what select can watch",
                 fd > sock_in ? fd : sock_in);
        close(fd);
        free(s);
        return nullptr;
    }
    if (fd > max_fd)
        max_fd = fd;
    s->pty_fd = fd;
    set_nonblocking(fd);
    if (sock_out > max_fd)
        max_fd = sock_out;
    if (sock_in > max_fd)
        max_fd = sock_in;
    s->sock_out = sock_out;
    set_nonblocking(sock_out);
    s->sock_in = sock_in;
    set_nonblocking(sock_in);

    queue_telnet_command(s, TELNET_DO, OPT_ECHO);
    queue_telnet_command(s, TELNET_DO, OPT_NAWS);
    queue_telnet_command(s, TELNET_DO, OPT_LFLOW);
    queue_telnet_command(s, TELNET_WILL, OPT_ECHO);
    queue_telnet_command(s, TELNET_WILL, OPT_SGA);

    pid_t pid = fork();
    if (pid < 0) {
        free(s);
        close(fd);
        msg_warn_errno("fork");
        return nullptr;
    }
    if (pid == 0)
        session_child(tty_name);
    s->login_pid = pid;
    return s;
}
