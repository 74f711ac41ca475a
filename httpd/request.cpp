// One request: the request line and headers under a time-out, the path, the access
// checks and the routing to CGI, a file or an error.
#include "httpd/httpd.h"
#include "core/core.h"
#include "lib/runtime.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

static constexpr int REQUEST_TIMEOUT = 60;
static constexpr int MAX_LINE = 8191;

namespace {

// What handle_request learns about the request besides httpd_state.
struct request_info {
    const char *method; // "GET" or "POST"
    int version;        // major version; -1 without one
    char *path;         // decoded and cleaned, with room for "index.html"
    int body_length;
    char *cookie;
    char *body_type;
    char *cred; // the last Basic credentials, decoded; null before any
    int allowed;
    conf_lists main_lists; // copies of the main lists, for paths ending in '/'
    opened_file file;      // what the path names (or its index.html), once opened
};

} // namespace

// Set once the client's first byte has come: from then on the whole header block
// has 60 seconds, however the client spreads its lines.
static bool request_begun;

// The next piece of input into read_buf, as read_retry gives it. The time limit
// starts here: the first read takes what has already arrived without waiting, and
// the alarm is set once, at the first byte; only when nothing is there yet does the
// alarm also run while the server waits for it (a silent client gets its 408).
static ssize_t request_fill()
{
    if (request_begun)
        return read_retry(0, read_buf, READ_BUF_SIZE);
    ssize_t n;
    do
        n = recv(0, read_buf, READ_BUF_SIZE, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTSOCK)) {
        alarm(REQUEST_TIMEOUT);
        n = read_retry(0, read_buf, READ_BUF_SIZE);
    }
    if (n > 0) {
        request_begun = true;
        alarm(REQUEST_TIMEOUT);
    }
    return n;
}

int read_header_line()
{
    char *buf = server->work_buf;
    int len = 0;
    for (;;) {
        if (server->read_count <= 0) {
            ssize_t n = request_fill();
            server->read_count = static_cast<int>(n);
            if (n <= 0) {
                buf[len] = '\0';
                return len;
            }
            server->read_pos = read_buf;
        }
        char c = *server->read_pos++;
        server->read_count--;
        buf[len] = c;
        if (c == '\r')
            continue;
        if (c == '\n') {
            buf[len] = '\0';
            return len;
        }
        if (len < MAX_LINE)
            len++;
    }
}

int clean_request_path(char *path)
{
    char *out = path + 1;
    const char *in = path + 1;
    while (*in) {
        if (out[-1] == '/') {
            if (in[0] == '/') {
                in++;
                continue;
            }
            if (in[0] == '.' && (in[1] == '/' || in[1] == '\0')) {
                in += in[1] ? 2 : 1;
                continue;
            }
            if (in[0] == '.' && in[1] == '.' && (in[2] == '/' || in[2] == '\0')) {
                if (out == path + 1)
                    return -1;
                out--;
                while (out[-1] != '/')
                    out--;
                in += in[2] ? 3 : 2;
                continue;
            }
        }
        *out++ = *in++;
    }
    *out = '\0';
    return 0;
}

// Set when a process starts serving its request. The handler is installed before
// that (the listening process installs it once for all its connections), and a
// SIGALRM that reaches a process not serving a request ends it as the default
// action would.
static volatile sig_atomic_t request_serving;

static void request_timeout(int sig)
{
    if (!request_serving) {
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    send_timeout_and_finish();
}

void request_catch_timeout()
{
    prepare_timeout_reply();
    struct sigaction sa {};
    sa.sa_handler = request_timeout;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
}

static bool is_directory(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads the request line into the method, version, path and query; answers the
// malformed ones.
static void request_parse_line(request_info *req)
{
    char *line = server->work_buf;
    if (read_header_line() == 0)
        send_error_and_finish(400);
    char *sep = strpbrk(line, " \t");
    if (!sep)
        send_error_and_finish(400);
    *sep = '\0';
    if (strcasecmp(line, "GET") == 0)
        req->method = "GET";
    else if (strcasecmp(line, "POST") == 0)
        req->method = "POST";
    else
        send_error_and_finish(501);
    char *url = skip_spaces(sep + 1);
    if (*url != '/')
        send_error_and_finish(400);
    char *end = strchr(url, ' ');
    req->version = -1;
    if (end) {
        *end = '\0';
        if (strncmp(end + 1, "HTTP/", 5) == 0)
            req->version = end[6] - '0';
    }
    size_t len = strlen(url);
    req->path = static_cast<char *>(checked_alloc(len + sizeof "index.html"));
    memcpy(req->path, url, len + 1);
    char *q = strchr(req->path, '?');
    if (q) {
        *q = '\0';
        server->query = checked_strdup(q + 1);
    }
    switch (url_decode(req->path, url_mode::path)) {
    case url_result::ok:
        break;
    case url_result::malformed:
        send_error_and_finish(400);
    case url_result::bad_byte:
        send_error_and_finish(404);
    }
    if (clean_request_path(req->path) == -1)
        send_error_and_finish(400);
}

// The main rules, then those of each directory on the way down; the first refusal
// ends the walk, and a directory file that cannot be read refuses.
static int request_ip_walk(char *path)
{
    int allowed = check_ip_allowed();
    for (char *slash = strchr(path + 1, '/'); allowed && slash; slash = strchr(slash + 1, '/')) {
        *slash = '\0';
        if (is_directory(path + 1)) {
            allowed = load_httpd_conf(path + 1, conf_mode::per_dir) == 0 && check_ip_allowed();
        }
        *slash = '/';
    }
    return allowed;
}

// A copy of a header value without its leading white space; absent when the copy
// cannot be made.
static void request_set_copy(char **field, const char *value)
{
    free(*field);
    *field = strdup(skip_spaces(value));
}

// name begins with an ASCII letter: a line whose first byte is that letter in
// neither case is told apart without the full comparison (most lines are).
static bool header_is(char *line, const char *name, char **value)
{
    if ((line[0] | 0x20) != (name[0] | 0x20))
        return false;
    size_t n = strlen(name);
    if (strncasecmp(line, name, n) != 0)
        return false;
    *value = line + n;
    return true;
}

static void request_content_length(request_info *req, const char *value)
{
    if (strcmp(req->method, "POST") != 0)
        return;
    char *end;
    errno = 0;
    long n = *value ? strtol(value, &end, 10) : -1;
    if (!*value || end == value || *end || errno || n < 0 || n > INT32_MAX)
        send_error_and_finish(400);
    req->body_length = static_cast<int>(n);
}

static void request_read_headers(request_info *req)
{
    char *value;
    for (;;) {
        if (read_header_line() == 0)
            return;
        char *line = server->work_buf;
        if (header_is(line, "Content-length:", &value)) {
            request_content_length(req, value);
        } else if (header_is(line, "Cookie:", &value)) {
            request_set_copy(&req->cookie, value);
        } else if (header_is(line, "Content-Type:", &value)) {
            request_set_copy(&req->body_type, value);
        } else if (header_is(line, "Referer:", &value)) {
            request_set_copy(&server->referer, value);
        } else if (header_is(line, "User-Agent:", &value)) {
            request_set_copy(&server->user_agent, value);
        } else if (header_is(line, "Authorization:", &value)) {
            char *cred = skip_spaces(value);
            // Only the last one counts, so it alone is checked, once the block
            // is over: a hash per line would let a client burn CPU at will.
            if (strncasecmp(cred, "Basic", 5) == 0) {
                free(req->cred);
                req->cred = checked_strdup(cred + 5);
            }
        }
    }
}

const char *request_remote_addr()
{
    if (!server->remote_addr)
        server->remote_addr = format_address(&server->peer);
    return server->remote_addr;
}

static void request_start(const struct sockaddr *peer)
{
    // A static area rather than an allocation: a connection process then touches
    // only the pages of it that a request fills.
    static char work_space[WORK_BUF_SIZE];
    server->work_buf = work_space;
    memcpy(&server->peer, peer, sizeof server->peer);
    server->remote_ip = 0;
    if (peer->sa_family == AF_INET)
        server->remote_ip = ntohl(reinterpret_cast<const sockaddr_in *>(peer)->sin_addr.s_addr);
    if (server->verbose >= 1) {
        if (request_remote_addr())
            current_applet = server->remote_addr;
        prepare_timeout_log();
    }
    if (server->verbose >= 3)
        msg_warn("connected");
}

// True when path is not protected or the last Basic credentials are accepted for it.
static bool request_credentials_ok(const char *path, const request_info *req)
{
    if (req->cred && check_credentials(path, req->cred) == 1)
        return true;
    return check_credentials(path, ":") != 0;
}

// The index script stands in for a directory's index.html: it is let in only as a
// direct request for it would be, judged by the main lists and the files on its own
// way, not by those of the directory asked for.
static void request_index_access(request_info *req)
{
    swap_conf_lists(&req->main_lists);
    free_conf_lists(&req->main_lists);
    char script[] = "/cgi-bin/index.cgi";
    if (!request_ip_walk(script))
        send_error_and_finish(403);
    free(server->remote_user);
    server->remote_user = nullptr;
    if (!request_credentials_ok(script, req))
        send_error_and_finish(401);
}

// After the checks: CGI, the method check, the index and the file.
[[noreturn]] static void request_route(request_info *req)
{
    char *path = req->path;
    if (strncmp(path + 1, "cgi-bin/", 8) == 0) {
        if (path[9] == '\0')
            send_error_and_finish(403);
        send_cgi(path, req->method, req->body_length, req->cookie, req->body_type);
    }
    if (cgi_interpreter(path))
        send_cgi(path, req->method, req->body_length, req->cookie, req->body_type);
    if (strcmp(req->method, "GET") != 0)
        send_error_and_finish(501);

    size_t len = strlen(path);
    bool index = path[len - 1] == '/';
    if (index) {
        strcpy(path + len, "index.html");
        req->file = open_file(path + 1);
    }
    if (index && !req->file.found && access("cgi-bin/index.cgi", X_OK) == 0) {
        path[len] = '\0';
        if (!is_directory(len == 1 ? "." : path + 1))
            send_error_and_finish(404);
        request_index_access(req);
        free(server->query);
        server->query = checked_strdup(path);
        send_cgi("/cgi-bin/index.cgi", req->method, req->body_length, req->cookie,
                 req->body_type);
    }
    send_file(path + 1, &req->file);
}

// Whether the path, which has no final '/', names a directory. Outside cgi-bin/ the
// path is opened here: a file is then sent from the descriptor examined now. Scripts
// are only looked at by name; they are run, never read.
static bool request_names_directory(request_info *req)
{
    const char *rel = req->path + 1;
    if (strncmp(rel, "cgi-bin/", 8) == 0)
        return is_directory(rel);
    req->file = open_file(rel);
    return req->file.found && S_ISDIR(req->file.st.st_mode);
}

void handle_request(const struct sockaddr *peer)
{
    request_serving = 1;
    request_info req{};
    request_start(peer);
    request_parse_line(&req);

    size_t len = strlen(req.path);
    if (req.path[len - 1] != '/' && request_names_directory(&req))
        server->redirect_path = checked_strdup(req.path);
    if (server->verbose >= 2)
        msg_warn("url:%s", req.path);
    // A directory without index.html may be answered by the index script, whose
    // checks need the main lists as they are before the walk changes them.
    if (req.path[len - 1] == '/')
        req.main_lists = copy_conf_lists();
    req.allowed = request_ip_walk(req.path);
    if (req.version >= 0)
        request_read_headers(&req);
    alarm(0);

    if (strcmp(base_name(req.path), "httpd.conf") == 0 || !req.allowed)
        send_error_and_finish(403);
    if (req.cred)
        base64_decode(req.cred);
    if (!request_credentials_ok(req.path, &req))
        send_error_and_finish(401);
    if (server->redirect_path)
        send_error_and_finish(302);
    request_route(&req);
}
