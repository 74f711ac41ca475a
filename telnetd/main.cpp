// Start-up of telnetd, the session table and the one select loop that moves bytes
// between every client and its pseudo-terminal.
#include "telnetd/telnetd.h"
#include "core/core.h"
#include "lib/runtime.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

telnet_session *session_list;
int max_fd;
const char *issue_path = "/etc/issue.net";
const char *login_path = "/bin/login";

namespace {

// The bits parse_opts gives for TELNETD_OPTIONS.
enum : uint32_t {
    OPT_F_ISSUE = 1,
    OPT_L = 2,
    OPT_P = 4,
    OPT_B = 8,
    OPT_FOREGROUND = 16,
    OPT_I = 32,
};

int listen_fd = -1;
bool inetd_mode;

// How a session's turn ended.
enum class turn { served, closed };

} // namespace

void close_session(telnet_session *s)
{
    telnet_session **link = &session_list;
    while (*link != s)
        link = &(*link)->next;
    *link = s->next;

    kill(s->login_pid, SIGKILL);
    wait4(s->login_pid, nullptr, 0, nullptr);
    close(s->pty_fd);
    close(s->sock_in);
    if (s->sock_out != s->sock_in)
        close(s->sock_out);
    free(s);

    max_fd = 0;
    for (telnet_session *t = session_list; t; t = t->next) {
        if (t->pty_fd > max_fd)
            max_fd = t->pty_fd;
        if (t->sock_in > max_fd)
            max_fd = t->sock_in;
        if (t->sock_out > max_fd)
            max_fd = t->sock_out;
    }
}

// Reads into a ring at fill, at most up to its end and its free space. Returns the
// bytes read, 0 when the read would block, -1 when the session ends.
static int telnetd_read_ring(int fd, unsigned char *ring, int fill, int count)
{
    int room = SESSION_RING_SIZE - count;
    if (room > SESSION_RING_SIZE - fill)
        room = SESSION_RING_SIZE - fill;
    ssize_t n = read_retry(fd, ring + fill, static_cast<size_t>(room));
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    if (n <= 0)
        return -1;
    return static_cast<int>(n);
}

// n bytes left a ring at drain: advance and wrap drain, lower count.
static void ring_drained(int &drain, int &count, ssize_t n)
{
    drain += static_cast<int>(n);
    count -= static_cast<int>(n);
    if (drain == SESSION_RING_SIZE)
        drain = 0;
}

static turn telnetd_turn(telnet_session *s, const fd_set *rd, const fd_set *wr)
{
    if (s->to_pty_count > 0 && FD_ISSET(s->pty_fd, wr)) {
        filtered_bytes ready = filter_telnet_input(s);
        if (ready.count > 0) {
            ssize_t n = write_retry(s->pty_fd, ready.start, static_cast<size_t>(ready.count));
            if (n < 0)
                return turn::closed;
            ring_drained(s->to_pty_drain, s->to_pty_count, n);
        }
    }
    if (s->to_net_count > 0 && FD_ISSET(s->sock_out, wr)) {
        int len = s->to_net_count;
        if (len > SESSION_RING_SIZE - s->to_net_drain)
            len = SESSION_RING_SIZE - s->to_net_drain;
        ssize_t n = write_retry(s->sock_out, s->to_net + s->to_net_drain, static_cast<size_t>(len));
        if (n < 0)
            return turn::closed;
        ring_drained(s->to_net_drain, s->to_net_count, n);
    }
    bool go_on = true;
    if (s->to_pty_count < SESSION_RING_SIZE && FD_ISSET(s->sock_in, rd)) {
        int n = telnetd_read_ring(s->sock_in, s->to_pty, s->to_pty_fill, s->to_pty_count);
        if (n < 0)
            return turn::closed;
        // A NUL that ends a read is the tail of a CR NUL pair or padding.
        if (n > 0 && s->to_pty[s->to_pty_fill + n - 1] == 0)
            n--;
        if (n == 0) {
            go_on = false;
        } else {
            s->to_pty_count += n;
            s->to_pty_fill += n;
            if (s->to_pty_fill == SESSION_RING_SIZE)
                s->to_pty_fill = 0;
        }
    }
    if (go_on && s->to_net_count < SESSION_RING_SIZE && FD_ISSET(s->pty_fd, rd)) {
        int n = telnetd_read_ring(s->pty_fd, s->to_net, s->to_net_fill, s->to_net_count);
        if (n < 0)
            return turn::closed;
        s->to_net_count += n;
        s->to_net_fill += n;
        if (s->to_net_fill == SESSION_RING_SIZE)
            s->to_net_fill = 0;
    }
    if (s->to_pty_count == 0)
        s->to_pty_fill = s->to_pty_drain = 0;
    if (s->to_net_count == 0)
        s->to_net_fill = s->to_net_drain = 0;
    return turn::served;
}

static void telnetd_fill_sets(fd_set *rd, fd_set *wr)
{
    FD_ZERO(rd);
    FD_ZERO(wr);
    if (listen_fd >= 0) {
        FD_SET(listen_fd, rd);
        if (listen_fd > max_fd)
            max_fd = listen_fd;
    }
    for (telnet_session *s = session_list; s; s = s->next) {
        // Bytes that are only the start of a command wait for the rest without
        // waking the loop for a writable terminal.
        if (s->to_pty_count > 0 && !telnet_input_waits(s))
            FD_SET(s->pty_fd, wr);
        if (s->to_pty_count < SESSION_RING_SIZE)
            FD_SET(s->sock_in, rd);
        if (s->to_net_count > 0)
            FD_SET(s->sock_out, wr);
        if (s->to_net_count < SESSION_RING_SIZE)
            FD_SET(s->pty_fd, rd);
    }
}

// Terminal traffic is many small writes (echoes, prompts): without this, one that
// follows another still unacknowledged waits for the peer's delayed ACK (some 40 ms).
// The result is not examined: in inetd mode the descriptor may be no TCP socket.
static void telnetd_no_delay(int fd)
{
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// False when accept failed. A new session's descriptors were not in this pass's
// sets, so its first turn does nothing.
static bool telnetd_accept()
{
    int conn = accept(listen_fd, nullptr, nullptr);
    if (conn < 0)
        return false;
    telnetd_no_delay(conn);
    telnet_session *s = open_session(conn, conn);
    if (!s) {
        close(conn);
        return true;
    }
    s->next = session_list;
    session_list = s;
    return true;
}

// The main loop. Returns 0 when select reports nothing ready (it has no time-out)
// and in inetd mode when the one session ends.
static int telnetd_loop()
{
    for (;;) {
        fd_set rd, wr;
        telnetd_fill_sets(&rd, &wr);
        int ready = select(max_fd + 1, &rd, &wr, nullptr, nullptr);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            msg_fatal_errno("select");
        }
        if (ready == 0)
            return 0;
        if (listen_fd >= 0 && FD_ISSET(listen_fd, &rd) && !telnetd_accept())
            continue;
        telnet_session *next;
        for (telnet_session *s = session_list; s; s = next) {
            next = s->next;
            if (telnetd_turn(s, &rd, &wr) == turn::served)
                continue;
            if (inetd_mode)
                return 0;
            close_session(s);
        }
    }
}

int telnetd_run(int, char **argv)
{
    const char *port_text = nullptr;
    const char *bind_text = nullptr;
    uint32_t opts = parse_opts(argv, TELNETD_OPTIONS, &issue_path, &login_path, &port_text, &bind_text);
    inetd_mode = opts & OPT_I;
    if (!(opts & OPT_FOREGROUND) || inetd_mode) {
        openlog(current_applet, 0, LOG_USER);
        msg_mode = MSG_SYSLOG;
    }
    uint16_t port = port_text ? parse_port(port_text) : 23;

    if (inetd_mode) {
        telnetd_no_delay(1);
        session_list = open_session(0, 1);
        if (!session_list)
            return 0;
    } else {
        listen_fd = open_listener(bind_text, port);
        if (listen_fd >= FD_SETSIZE)
            msg_fatal("listening socket %d is beyond what select can watch", listen_fd);
        // A burst of clients waits in the kernel's queue, not in SYN retries.
        checked_listen(listen_fd, SOMAXCONN);
        if (!(opts & OPT_FOREGROUND))
            daemonize(DETACH_TO_ROOT_DIR);
    }
    signal(SIGPIPE, SIG_IGN);
    return telnetd_loop();
}
