// The CGI gateway: runs a script for the request and relays between the client and
// the script, putting a status line in front of its output when it has none.
#include "httpd/httpd.h"
#include "lib/runtime.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Exit status of a script child that fails before its script starts.
static constexpr int CGI_CHILD_STATUS = 242;
// Script output read while the first line is still undecided, and after.
static constexpr size_t CGI_HEAD_READ = 4088;
static constexpr size_t CGI_BODY_READ = 4096;
// Seconds a client may stay silent while body bytes are still due.
static constexpr time_t CGI_BODY_TIMEOUT = 60;

static constexpr char CGI_STATUS_LINE[] = "HTTP/1.0 200 OK\r\n";
static constexpr size_t CGI_STATUS_LINE_LEN = sizeof CGI_STATUS_LINE - 1;
static constexpr char CGI_STATUS_HEADER[] = "Status: ";
static constexpr size_t CGI_STATUS_HEADER_LEN = sizeof CGI_STATUS_HEADER - 1;
static_assert(CGI_STATUS_HEADER_LEN == 8);
static_assert(CGI_HEAD_READ + 8 <= WORK_BUF_SIZE);

// The signals the server sets for itself: ignored SIGCHLD and SIGPIPE, the SIGHUP
// and SIGALRM handlers (under inetd, SIGHUP may come ignored). An ignored
// disposition survives execv, and a script whose SIGCHLD is ignored loses the exit
// status of every program it waits for.
static constexpr int CGI_RESET_SIGNALS[] = {SIGCHLD, SIGHUP, SIGPIPE, SIGALRM};

static char cgi_software_entry[] = "SERVER_SOFTWARE=multibin httpd/1.7.1";
static char cgi_protocol_entry[] = "SERVER_PROTOCOL=HTTP/1.0";
static char cgi_gateway_entry[] = "GATEWAY_INTERFACE=CGI/1.1";
static char cgi_auth_entry[] = "AUTH_TYPE=Basic";

namespace {

// Why a script child ended before its script started, as it tells its parent.
enum class cgi_failure : int { descriptors = 1, start = 2 };

struct cgi_report {
    cgi_failure failure;
    int error;
};

// Everything the script child needs, made before it exists: a vfork child shares
// the parent's memory and must neither allocate nor format.
struct cgi_launch {
    const char *dir;     // the script's directory
    const char *program; // the interpreter, or the script file
    char *argv[2];       // the script's last component and the terminator
    int to_script[2];
    int from_script[2];
    int report[2]; // close-on-exec: end of input without a report means execv worked
};

// The relay's view of both directions.
struct cgi_relay {
    int to_fd;
    int from_fd;
    int body_remaining; // -1 once the script's input is closed
    int header_count;   // -1 once the first line is decided
    bool waiting;       // for the client's body bytes, since waiting_since
    time_t waiting_since;
};

} // namespace

static bool cgi_is_directory(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The first '/' after the first character whose prefix is not a directory, or null.
static char *cgi_find_path_info(char *script)
{
    for (char *slash = strchr(script + 1, '/'); slash; slash = strchr(slash + 1, '/')) {
        *slash = '\0';
        bool dir = cgi_is_directory(script + 1);
        *slash = '/';
        if (!dir)
            return slash;
    }
    return nullptr;
}

static void cgi_putenv(char *entry)
{
    if (putenv(entry) != 0)
        msg_fatal("memory exhausted");
}

// The document root as an absolute path: the script child changes directory before
// it runs the script, so a relative -h would no longer lead to it.
static const char *cgi_home()
{
    const char *home = server->home_dir;
    if (home && home[0] == '/')
        return home;
    char *cwd = getcwd(nullptr, 0);
    return cwd ? cwd : home ? home : "";
}

// Sets the script's variables in their fixed order; cuts the path info off script
// and returns the script file.
static char *cgi_set_environment(char *script, const char *method, int body_length,
                                 const char *cookie, const char *body_type)
{
    char *info = cgi_find_path_info(script);
    checked_setenv("PATH_INFO", info ? info : "");
    checked_setenv("REQUEST_METHOD", method);
    if (server->query)
        cgi_putenv(checked_asprintf("%s=%s?%s", "REQUEST_URI", script, server->query));
    else
        checked_setenv("REQUEST_URI", script);
    if (info)
        *info = '\0';

    const char *home = cgi_home();
    size_t home_len = strlen(home);
    const char *rel = script;
    while (*rel == '/')
        rel++;
    char *file = checked_asprintf("%s%s%s", home,
                                  home_len && home[home_len - 1] == '/' ? "" : "/", rel);
    checked_setenv("SCRIPT_FILENAME", file);
    checked_setenv("SCRIPT_NAME", script);
    checked_setenv("QUERY_STRING", server->query ? server->query : "");
    cgi_putenv(cgi_software_entry);
    cgi_putenv(cgi_protocol_entry);
    cgi_putenv(cgi_gateway_entry);

    const char *remote = request_remote_addr();
    char *addr = checked_strdup(remote ? remote : "");
    char *colon = strrchr(addr, ':');
    if (colon)
        *colon = '\0';
    checked_setenv("REMOTE_ADDR", addr);
    free(addr);
    checked_setenv("HTTP_USER_AGENT", server->user_agent ? server->user_agent : "");
    if (body_length != 0)
        cgi_putenv(checked_asprintf("CONTENT_LENGTH=%d", body_length));
    if (cookie)
        checked_setenv("HTTP_COOKIE", cookie);
    if (body_type)
        checked_setenv("CONTENT_TYPE", body_type);
    if (server->remote_user) {
        checked_setenv("REMOTE_USER", server->remote_user);
        cgi_putenv(cgi_auth_entry);
    }
    if (server->referer)
        checked_setenv("HTTP_REFERER", server->referer);
    return file;
}

const char *cgi_interpreter(const char *path)
{
    const char *dot = strrchr(path, '.');
    if (dot)
        for (const conf_pair *p = server->interpreters; p; p = p->next)
            if (strcmp(dot, p->key + 1) == 0)
                return p->value;
    return nullptr;
}

// Gives the script the signal dispositions and the empty mask a program expects.
// Dispositions and the mask belong to the child alone, also after vfork.
static void cgi_reset_signals()
{
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : CGI_RESET_SIGNALS)
        sigaction(sig, &sa, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The script child. Only descriptor and signal calls, chdir, execv, write and _exit
// happen here, so the parent's memory, heap and stdio buffers stay as they were.
[[noreturn]] static void cgi_child(const cgi_launch *l)
{
    cgi_report r{cgi_failure::descriptors, 0};
    if (dup2(l->to_script[0], 0) != 0 || dup2(l->from_script[1], 1) != 1) {
        r.error = errno;
    } else {
        close(l->to_script[0]);
        close(l->from_script[1]);
        close(l->to_script[1]);
        close(l->from_script[0]);
        r.failure = cgi_failure::start;
        cgi_reset_signals();
        if (chdir(l->dir) == 0)
            execv(l->program, l->argv);
        r.error = errno;
    }
    ssize_t told = write(l->report[1], &r, sizeof r);
    (void)told;
    _exit(CGI_CHILD_STATUS);
}

// After vfork: what the child reported, if it ended before its script started.
static void cgi_check_start(int report_fd)
{
    cgi_report r{};
    ssize_t n = read_retry(report_fd, &r, sizeof r);
    close(report_fd);
    if (n != static_cast<ssize_t>(sizeof r))
        return;
    if (r.failure == cgi_failure::start)
        send_error_and_finish(404);
    errno = r.error;
    msg_warn_errno("can't duplicate file descriptor");
    finish_connection();
}

static void cgi_write_or_finish(const void *data, size_t len)
{
    if (write_full(1, data, len) != static_cast<ssize_t>(len))
        finish_connection();
}

// Collects script output until its first line is decided: a "Status: " line becomes
// the status line, output that starts like a status line passes unchanged, anything
// else gets "HTTP/1.0 200 OK" in front.
static void cgi_relay_head(cgi_relay *r)
{
    char *buf = server->work_buf;
    size_t have = static_cast<size_t>(r->header_count);
    ssize_t n = read_retry(r->from_fd, buf + have, CGI_HEAD_READ);
    if (n <= 0) {
        if (have > 0) {
            cgi_write_or_finish(CGI_STATUS_LINE, CGI_STATUS_LINE_LEN);
            cgi_write_or_finish(buf, have);
        }
        finish_connection();
    }
    have += static_cast<size_t>(n);
    r->header_count = static_cast<int>(have);
    if (have >= CGI_STATUS_HEADER_LEN && memcmp(buf, CGI_STATUS_HEADER, CGI_STATUS_HEADER_LEN) == 0) {
        cgi_write_or_finish(CGI_STATUS_LINE, 9);
        cgi_write_or_finish(buf + CGI_STATUS_HEADER_LEN, have - CGI_STATUS_HEADER_LEN);
    } else if (have >= 4) {
        if (memcmp(buf, CGI_STATUS_LINE, 4) != 0)
            cgi_write_or_finish(CGI_STATUS_LINE, CGI_STATUS_LINE_LEN);
        cgi_write_or_finish(buf, have);
    } else {
        return;
    }
    r->header_count = -1;
}

static void cgi_relay_output(cgi_relay *r)
{
    if (r->header_count >= 0) {
        cgi_relay_head(r);
        return;
    }
    ssize_t n = read_retry(r->from_fd, server->work_buf, CGI_BODY_READ);
    if (n <= 0)
        finish_connection();
    cgi_write_or_finish(server->work_buf, static_cast<size_t>(n));
}

// Moves body bytes on: the waiting ones into the script, or the next piece from the
// client into read_buf. The script's end of its input is never waited for: the pipe
// is non-blocking on this side, so a full pipe only delays the feeding.
static void cgi_feed(cgi_relay *r, const fd_set *rd, const fd_set *wr)
{
    if (server->read_count > 0 && FD_ISSET(r->to_fd, wr)) {
        ssize_t n = write_retry(r->to_fd, server->read_pos, static_cast<size_t>(server->read_count));
        if (n == -1 && errno == EAGAIN)
            return;
        if (n == -1) {
            server->read_count = 0;
            r->body_remaining = 0;
            return;
        }
        server->read_pos += n;
        server->read_count -= static_cast<int>(n);
    } else if (r->body_remaining > 0 && server->read_count == 0 && FD_ISSET(0, rd)) {
        size_t want = static_cast<size_t>(r->body_remaining);
        if (want > READ_BUF_SIZE)
            want = READ_BUF_SIZE;
        ssize_t n = read_retry(0, read_buf, want);
        if (n <= 0) {
            r->body_remaining = 0;
            return;
        }
        server->read_pos = read_buf;
        server->read_count = static_cast<int>(n);
        r->body_remaining -= static_cast<int>(n);
    }
}

static time_t cgi_now()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

// The limit for select while the relay waits for the client's body bytes, or null
// when it does not; ends the relay once the client has been silent too long.
static struct timeval *cgi_body_limit(cgi_relay *r, struct timeval *tv)
{
    if (r->body_remaining <= 0 || server->read_count > 0) {
        r->waiting = false;
        return nullptr;
    }
    time_t now = cgi_now();
    if (!r->waiting) {
        r->waiting = true;
        r->waiting_since = now;
    }
    time_t left = r->waiting_since + CGI_BODY_TIMEOUT - now;
    if (left <= 0) {
        close(r->to_fd);
        close(r->from_fd);
        finish_connection();
    }
    tv->tv_sec = left;
    tv->tv_usec = 0;
    return tv;
}

// The relay loop over the script's output, its input and the client; ends the
// connection when the script's output ends, or when the client sends nothing for a
// minute while body bytes are still due.
[[noreturn]] static void cgi_relay_loop(cgi_relay *r, pid_t pid)
{
    for (;;) {
        fd_set rd;
        fd_set wr;
        FD_ZERO(&rd);
        FD_ZERO(&wr);
        FD_SET(r->from_fd, &rd);
        int top = r->from_fd;
        int n;
        struct timeval tv;
        struct timeval *limit = cgi_body_limit(r, &tv);
        if (r->body_remaining > 0 || server->read_count > 0) {
            // The script's pipe is watched only while bytes wait for it: an empty
            // pipe is nearly always writable, and select would return at once
            // while the client is slow to send the body.
            if (server->read_count > 0) {
                FD_SET(r->to_fd, &wr);
                if (r->to_fd > top)
                    top = r->to_fd;
            } else {
                FD_SET(0, &rd);
            }
            n = select(top + 1, &rd, &wr, nullptr, limit);
        } else {
            if (r->body_remaining == 0) {
                r->body_remaining = -1;
                close(r->to_fd);
            }
            n = select(top + 1, &rd, nullptr, nullptr, nullptr);
        }
        if (n <= 0) {
            // A child already reaped (SIGCHLD is ignored) is gone as well.
            pid_t w = waitpid(pid, nullptr, WNOHANG);
            if (w == pid || (w == -1 && errno == ECHILD)) {
                close(r->from_fd);
                finish_connection();
            }
            continue;
        }
        cgi_feed(r, &rd, &wr);
        if (FD_ISSET(r->from_fd, &rd))
            cgi_relay_output(r);
    }
}

void send_cgi(const char *path, const char *method, int body_length, const char *cookie,
              const char *body_type)
{
    char *script = checked_strdup(path);
    char *file = cgi_set_environment(script, method, body_length, cookie, body_type);

    cgi_launch l{};
    const char *interpreter = cgi_interpreter(script);
    l.program = interpreter ? interpreter : file;
    l.argv[0] = base_name(script);
    char *dir = checked_strdup(file);
    char *slash = strrchr(dir, '/');
    if (slash)
        *slash = '\0';
    l.dir = dir;

    checked_pipe(l.from_script);
    checked_pipe(l.to_script);
    if (pipe2(l.report, O_CLOEXEC) != 0)
        msg_fatal_errno("can't create pipe");
    if (!slash)
        send_error_and_finish(404);

    pid_t pid = vfork();
    if (pid == 0)
        cgi_child(&l);
    if (pid == -1)
        finish_connection();

    fatal_status = 0;
    close(l.to_script[0]);
    close(l.from_script[1]);
    close(l.report[1]);
    ignore_sigpipe();
    cgi_check_start(l.report[0]);

    set_nonblocking(l.to_script[1]);
    // A failed read of the header lines leaves a negative count: nothing waits then,
    // and the body is read from the client, whose next read fails again. Bytes
    // beyond the body's length are not the script's, however they arrived.
    if (server->read_count < 0)
        server->read_count = 0;
    if (server->read_count > body_length)
        server->read_count = body_length;
    cgi_relay r{l.to_script[1], l.from_script[0], body_length - server->read_count, 0, false, 0};
    if (r.body_remaining < 0)
        r.body_remaining = 0;
    cgi_relay_loop(&r, pid);
}
