// Start-up of httpd: options, home directory, socket, identity, environment,
// configuration, detaching; then the accept loop or the one inetd connection.
#include "httpd/httpd.h"
#include "lib/runtime.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The bits parse_opts gives for HTTPD_OPTIONS.
enum : uint32_t {
    OPT_C = 1,
    OPT_D = 2,
    OPT_H = 4,
    OPT_E = 8,
    OPT_R = 16,
    OPT_U = 32,
    OPT_P = 64,
    OPT_I = 128,
    OPT_F = 256,
    OPT_V = 512,
};

constexpr size_t CWD_START = 4098;
constexpr size_t CWD_STEP = 32;
// Bursts of connections wait in the queue while the accepting process forks.
constexpr int LISTEN_BACKLOG = SOMAXCONN;

} // namespace

// The working directory in a new buffer, or null after a warning.
static char *httpd_current_dir()
{
    size_t size = CWD_START;
    char *buf = static_cast<char *>(checked_alloc(size));
    while (!getcwd(buf, size)) {
        if (errno != ERANGE) {
            msg_warn_errno("getcwd");
            free(buf);
            return nullptr;
        }
        size += CWD_STEP;
        buf = static_cast<char *>(checked_realloc(buf, size));
    }
    return buf;
}

void clean_environment()
{
    char *path = checked_strdup(getenv("PATH"));
    clearenv();
    if (path)
        checked_setenv("PATH", path);
    free(path);
}

// Takes the identity of -u: the group (unless it is all ones, which keeps the
// groups) and then the user.
static void httpd_drop_privileges(const user_group_ids *ids)
{
    if (ids->gid != UINT32_MAX) {
        gid_t gid = ids->gid;
        if (setgroups(1, &gid) != 0)
            msg_fatal_errno("setgroups");
        checked_setgid(gid);
    }
    checked_setuid(ids->uid);
}

// Set by the SIGHUP handler; the accept loop reloads when it sees it. The handler
// does nothing else: the reload parses the configuration with stdio and malloc, so
// it must run in the loop, never inside a handler that may have interrupted them.
// Connection processes inherit the handler and never read the flag: a SIGHUP there
// only interrupts the call it waits in, and every such call is made again.
static volatile sig_atomic_t reload_pending;

static void httpd_note_sighup(int)
{
    reload_pending = 1;
}

// Without SA_RESTART, so that a SIGHUP arriving while the loop waits makes accept
// return at once and the reload is not held up until the next connection.
static void httpd_catch_sighup()
{
    struct sigaction sa {};
    sa.sa_handler = httpd_note_sighup;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGHUP, &sa, nullptr);
}

void reload_config(int sig)
{
    load_httpd_conf("/etc", sig == SIGHUP ? conf_mode::reload : conf_mode::initial);
}

// The reload a SIGHUP has asked for, if any.
static void httpd_take_reload()
{
    if (reload_pending) {
        reload_pending = 0;
        reload_config(SIGHUP);
    }
}

int open_server_socket()
{
    uint32_t port = strict_strtoul(server->bind_spec, nullptr, 10);
    int fd;
    if (errno == 0 && port >= 1 && port <= 65535)
        fd = open_listener(nullptr, static_cast<uint16_t>(port));
    else
        fd = open_listener(server->bind_spec, 80);
    checked_listen(fd, LISTEN_BACKLOG);
    return fd;
}

// Puts the connection on descriptors 0 and 1 and closes both its own descriptor and
// the listening socket, in one call where the two are neighbours (as they are when
// nothing else is open).
static void httpd_take_connection(int listen_fd, int conn)
{
    if (listen_fd > 1 && conn > 1) {
        checked_dup2(conn, 0);
        checked_dup2(conn, 1);
        int low = listen_fd < conn ? listen_fd : conn;
        int high = listen_fd < conn ? conn : listen_fd;
        if (high != low + 1 || close_range(static_cast<unsigned>(low), static_cast<unsigned>(high), 0) != 0) {
            close(listen_fd);
            close(conn);
        }
        return;
    }
    close(listen_fd);
    checked_move_fd(conn, 0);
    checked_dup2(0, 1);
}

void accept_loop(int fd)
{
    // What every connection process needs of its own is set here once and
    // inherited: keep-alive (accepted sockets take it from the listening one), the
    // request time-out's handler, and SIGPIPE ignored. The listening process itself
    // never arms the alarm and never writes to a client.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    request_catch_timeout();
    ignore_sigpipe();
    for (;;) {
        // Checked right before accept (a signal while it waits makes it return), and
        // again before the fork, so that a connection accepted after the signal
        // already sees the new configuration.
        httpd_take_reload();
        struct sockaddr_in peer {};
        socklen_t len = sizeof peer;
        int conn = accept(fd, reinterpret_cast<sockaddr *>(&peer), &len);
        httpd_take_reload();
        if (conn < 0)
            continue;
        if (fork() == 0) {
            httpd_take_connection(fd, conn);
            handle_request(reinterpret_cast<sockaddr *>(&peer));
        }
        close(conn);
    }
}

void serve_inetd()
{
    request_catch_timeout();
    struct sockaddr_in peer {};
    socklen_t len = sizeof peer;
    // A peer that is not IPv4 (a Unix socket, say) has no address we could give.
    if (getpeername(0, reinterpret_cast<sockaddr *>(&peer), &len) != 0 ||
        peer.sin_family != AF_INET)
        memset(&peer, 0, sizeof peer);
    handle_request(reinterpret_cast<sockaddr *>(&peer));
}

// -d and -e: one decoded or encoded text on standard output, without a line end.
static int httpd_filter(uint32_t opts, char *decode, const char *encode)
{
    if (opts & OPT_D) {
        (void)url_decode(decode, url_mode::form);
        fputs(decode, stdout);
    } else {
        char *text = html_encode(encode);
        fputs(text, stdout);
        free(text);
    }
    return 0;
}

int httpd_run(int, char **argv)
{
    server = static_cast<httpd_state *>(checked_zalloc(sizeof(httpd_state)));
    server->realm = "Web Server Authentication";
    server->bind_spec = "80";
    setlocale(LC_TIME, "C");
    char *cwd = httpd_current_dir();
    server->home_dir = cwd;

    char *decode = nullptr;
    char *encode = nullptr;
    const char *user = nullptr;
    opt_rules = HTTPD_OPT_RULES;
    uint32_t opts = parse_opts(argv, HTTPD_OPTIONS, &server->config_file, &decode,
                               &server->home_dir, &encode, &server->realm, &user,
                               &server->bind_spec, &server->verbose);
    if (server->home_dir != cwd)
        free(cwd);
    if (opts & (OPT_D | OPT_E))
        return httpd_filter(opts, decode, encode);

    user_group_ids ids{};
    if ((opts & OPT_U) && !resolve_user_group(user, true, &ids))
        msg_fatal("unrecognized user[:group] name '%s'", user);
    // With no -h and a working directory that could not be read there is no home:
    // the change then fails on an empty path, not on a null one.
    checked_chdir(server->home_dir ? server->home_dir : "");

    // The identity is taken in inetd mode too, so that an inetd entry asking for an
    // unprivileged user never serves (or runs CGI) as root.
    int fd = -1;
    if (!(opts & OPT_I)) {
        signal(SIGCHLD, SIG_IGN);
        fd = open_server_socket();
    }
    if (opts & OPT_U)
        httpd_drop_privileges(&ids);

    clean_environment();
    if (opts & OPT_I)
        load_httpd_conf("/etc", conf_mode::initial);
    else {
        httpd_catch_sighup();
        reload_config(0);
    }
    fatal_status = 0;
    if (opts & OPT_I)
        serve_inetd();
    if (!(opts & OPT_F))
        daemonize(0);
    // Every connection formats dates; reading the time zone once here spares each
    // connection process from reading it again.
    tzset();
    accept_loop(fd);
}
