// Response header blocks, the HTML error pages and the end of a connection.
#include "httpd/httpd.h"
#include "lib/runtime.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct status_row {
    int code;
    const char *reason;
    const char *page; // null: the response has no body
};

constexpr std::array<status_row, 9> status_table{{
    {200, "OK", nullptr},
    {302, "Found", "Directories must end with a slash"},
    {408, "Request Timeout", "No request appeared within 60 seconds"},
    {501, "Not Implemented", "The requested method is not recognized"},
    {401, "Unauthorized", ""},
    {404, "Not Found", "The requested URL was not found"},
    {400, "Bad Request", "Unsupported method"},
    {403, "Forbidden", ""},
    {500, "Internal Server Error", "Internal Server Error"},
}};

// The header block under construction; a block that does not fit is never sent.
struct head_buf {
    char *buf;
    size_t len;
    bool overflow;
};

} // namespace

__attribute__((format(printf, 2, 3))) static void head_add(head_buf *h, const char *fmt, ...)
{
    if (h->overflow)
        return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(h->buf + h->len, WORK_BUF_SIZE - h->len, fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= WORK_BUF_SIZE - h->len)
        h->overflow = true;
    else
        h->len += static_cast<size_t>(n);
}

static void format_http_date(char out[80], time_t t)
{
    struct tm tm;
    gmtime_r(&t, &tm);
    if (strftime(out, 80, "%a, %d %b %Y %H:%M:%S GMT", &tm) == 0)
        out[0] = '\0';
}

void send_response_head(int code)
{
    time_t now = time(nullptr);
    const char *reason = "";
    const char *page = nullptr;
    for (const status_row &row : status_table) {
        if (row.code == code) {
            reason = row.reason;
            page = row.page;
            break;
        }
    }
    if (server->verbose >= 1)
        msg_warn("response:%u", code);

    char date[80];
    format_http_date(date, now);
    const char *type = code == 200 && server->content_type ? server->content_type : "text/html";
    head_buf h{server->work_buf, 0, false};
    head_add(&h, "HTTP/1.0 %d %s\r\nContent-type: %s\r\nDate: %s\r\nConnection: close\r\n",
             code, reason, type, date);
    if (code == 401)
        head_add(&h, "WWW-Authenticate: Basic realm=\"%s\"\r\n", server->realm);
    if (code == 302)
        head_add(&h, "Location: %s/%s%s\r\n", server->redirect_path ? server->redirect_path : "",
                 server->query ? "?" : "", server->query ? server->query : "");
    if (code == 200 && server->content_length != -1) {
        char modified[80];
        format_http_date(modified, server->last_modified);
        head_add(&h, "Last-Modified: %s\r\n%s %lld\r\n", modified, "Content-length:",
                 static_cast<long long>(server->content_length));
    }
    head_add(&h, "\r\n");
    if (page)
        head_add(&h, "<HTML><HEAD><TITLE>%d %s</TITLE></HEAD>\n<BODY><H1>%d %s</H1>\n%s\n</BODY></HTML>\n",
                 code, reason, code, reason, page);
    if (h.overflow) {
        if (server->verbose >= 2)
            msg_warn("response header too long");
        finish_connection();
    }
    if (write_full(1, h.buf, h.len) != static_cast<ssize_t>(h.len)) {
        if (server->verbose >= 2)
            msg_warn_errno("error");
        finish_connection();
    }
}

void send_error_and_finish(int code)
{
    send_response_head(code);
    finish_connection();
}

void ignore_sigpipe()
{
    static bool ignored;
    if (!ignored)
        signal(SIGPIPE, SIG_IGN);
    ignored = true;
}

void finish_connection()
{
    shutdown(1, SHUT_WR);
    char spare[512];
    char *buf = server->work_buf ? server->work_buf : spare;
    size_t size = server->work_buf ? WORK_BUF_SIZE : sizeof spare;
    // A socket is drained without blocking by recv alone; anything else (a pipe or
    // file given to -i) is made non-blocking first.
    ssize_t n;
    while ((n = recv(0, buf, size, MSG_DONTWAIT)) > 0)
        ;
    if (n < 0 && errno == ENOTSOCK) {
        set_nonblocking(0);
        while (read(0, buf, size) > 0)
            ;
    }
    if (server->verbose >= 3)
        msg_warn("closed");
    _exit(fatal_status);
}
