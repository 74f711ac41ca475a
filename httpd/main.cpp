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

// The bits parse_opts gives for "c:d:h:e:r:u:p:ifv".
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

// SIGHUP stays blocked in the listening process except while it waits in accept:
// the handler parses the configuration with stdio and malloc, so it must never
// interrupt code that may be inside them (detaching, the time zone, fork).
static void httpd_mask_sighup(int how)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigprocmask(how, &set, nullptr);
}

void reload_config(int sig)
{
    load_httpd_conf("/etc", sig == SIGHUP ? conf_mode::reload : conf_mode::initial);
    struct sigaction sa {};
    sa.sa_handler = reload_config;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &sa, nullptr);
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

void accept_loop(int fd)
{
    for (;;) {
        struct sockaddr_in peer {};
        socklen_t len = sizeof peer;
        httpd_mask_sighup(SIG_UNBLOCK);
        int conn = accept(fd, reinterpret_cast<sockaddr *>(&peer), &len);
        httpd_mask_sighup(SIG_BLOCK);
        if (conn < 0)
            continue;
        int on = 1;
        setsockopt(conn, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        if (fork() == 0) {
            // Ignored first, so that a pending SIGHUP is dropped; then unblocked,
            // so that scripts start with the usual mask.
            signal(SIGHUP, SIG_IGN);
            httpd_mask_sighup(SIG_UNBLOCK);
            close(fd);
            checked_move_fd(conn, 0);
            checked_dup2(0, 1);
            handle_request(reinterpret_cast<sockaddr *>(&peer));
        }
        close(conn);
    }
}

void serve_inetd()
{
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
    opt_rules = "vv:if";
    uint32_t opts = parse_opts(argv, "c:d:h:e:r:u:p:ifv", &server->config_file, &decode,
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
        httpd_mask_sighup(SIG_BLOCK);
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
