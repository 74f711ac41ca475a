// Response header blocks, the HTML error pages and the end of a connection.
#include "httpd/httpd.h"
#include "core/core.h"
#include "lib/runtime.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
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
    size_t size;
    size_t len;
    bool overflow;
};

// The 408 answer and its log lines, made before the alarm can fire: the handler
// then only puts the date in and writes.
struct timeout_reply {
    char block[512];
    size_t len;
    size_t date_at; // where the date stands in block
    size_t date_len;
    char *response_line; // "prefix: response:408\n", or null
    char *closed_line;   // "prefix: closed\n", or null
};

timeout_reply timeout;

constexpr const char *DAY_NAMES[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char *MONTH_NAMES[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

__attribute__((format(printf, 2, 3))) static void head_add(head_buf *h, const char *fmt, ...)
{
    if (h->overflow)
        return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(h->buf + h->len, h->size - h->len, fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= h->size - h->len)
        h->overflow = true;
    else
        h->len += static_cast<size_t>(n);
}

// Appends text with every byte that may not stand raw in a header value or a URL
// (control bytes, space, DEL, '%', '"' and bytes above 127) written as %XX.
static void head_add_encoded(head_buf *h, const char *text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char *p = text; *p && !h->overflow; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        bool raw = c > ' ' && c < 127 && c != '%' && c != '"';
        size_t need = raw ? 1 : 3;
        if (h->size - h->len <= need) {
            h->overflow = true;
            break;
        }
        if (raw) {
            h->buf[h->len++] = static_cast<char>(c);
        } else {
            h->buf[h->len++] = '%';
            h->buf[h->len++] = hex[c >> 4];
            h->buf[h->len++] = hex[c & 15];
        }
    }
    if (!h->overflow)
        h->buf[h->len] = '\0';
}

// Writes the decimal digits of v, at least width of them, at p; returns the end.
static char *date_put_number(char *p, int64_t v, int width)
{
    if (v < 0) {
        *p++ = '-';
        v = -v;
    }
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    while (n < width)
        digits[n++] = '0';
    while (n > 0)
        *p++ = digits[--n];
    return p;
}

static char *date_put_text(char *p, const char *text)
{
    while (*text)
        *p++ = *text++;
    return p;
}

size_t format_http_date(char out[HTTP_DATE_SIZE], time_t t)
{
    // Days and seconds since 1970-01-01, then the civil date of the day count
    // (years of 400 years of 146097 days each, starting in March).
    int64_t secs = static_cast<int64_t>(t);
    int64_t days = secs / 86400;
    int64_t rem = secs % 86400;
    if (rem < 0) {
        rem += 86400;
        days--;
    }
    int64_t weekday = (days % 7 + 11) % 7; // 1970-01-01 was a Thursday
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2);

    char *p = out;
    p = date_put_text(p, DAY_NAMES[weekday]);
    p = date_put_text(p, ", ");
    p = date_put_number(p, day, 2);
    *p++ = ' ';
    p = date_put_text(p, MONTH_NAMES[month - 1]);
    *p++ = ' ';
    p = date_put_number(p, year, 1);
    *p++ = ' ';
    p = date_put_number(p, rem / 3600, 2);
    *p++ = ':';
    p = date_put_number(p, rem / 60 % 60, 2);
    *p++ = ':';
    p = date_put_number(p, rem % 60, 2);
    p = date_put_text(p, " GMT");
    *p = '\0';
    return static_cast<size_t>(p - out);
}

// The header block (and page) for code into h, dated now.
static void response_build(head_buf *h, int code, const file_head *file, time_t now)
{
    const char *reason = "";
    const char *page = nullptr;
    for (const status_row &row : status_table) {
        if (row.code == code) {
            reason = row.reason;
            page = row.page;
            break;
        }
    }
    if (code != 200)
        file = nullptr;
    char date[HTTP_DATE_SIZE];
    format_http_date(date, now);
    const char *type = file ? file->type : "text/html";
    head_add(h, "HTTP/1.0 %d %s\r\nContent-type: %s\r\nDate: %s\r\nConnection: close\r\n",
             code, reason, type, date);
    if (code == 401)
        head_add(h, "WWW-Authenticate: Basic realm=\"%s\"\r\n", server->realm);
    if (code == 302) {
        // The path is decoded text (a directory's name): it is encoded again here.
        head_add(h, "Location: ");
        head_add_encoded(h, server->redirect_path ? server->redirect_path : "");
        head_add(h, "/%s%s\r\n", server->query ? "?" : "", server->query ? server->query : "");
    }
    if (file) {
        char modified[HTTP_DATE_SIZE];
        format_http_date(modified, file->modified);
        head_add(h, "Last-Modified: %s\r\n%s %lld\r\n", modified, "Content-length:",
                 static_cast<long long>(file->length));
    }
    head_add(h, "\r\n");
    if (page)
        head_add(h, "<HTML><HEAD><TITLE>%d %s</TITLE></HEAD>\n<BODY><H1>%d %s</H1>\n%s\n</BODY></HTML>\n",
                 code, reason, code, reason, page);
}

// Writes the block with MSG_MORE, so that the kernel holds it for the file that
// follows and the two leave in the same segments (the body's last piece pushes
// them). Same result as write_full, which a descriptor that is not a socket gets.
static ssize_t response_write_more(const char *buf, size_t len)
{
    size_t done = 0;
    while (done < len) {
        ssize_t n = send(1, buf + done, len - done, MSG_MORE);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == ENOTSOCK && done == 0)
            return write_full(1, buf, len);
        if (n < 0)
            return n;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(len);
}

void send_response_head(int code, const file_head *file)
{
    time_t now = time(nullptr);
    if (server->verbose >= 1)
        msg_warn("response:%u", code);
    head_buf h{server->work_buf, WORK_BUF_SIZE, 0, false};
    response_build(&h, code, file, now);
    if (h.overflow) {
        if (server->verbose >= 2)
            msg_warn("response header too long");
        finish_connection();
    }
    bool body_follows = code == 200 && file && file->length > 0;
    ssize_t n = body_follows ? response_write_more(h.buf, h.len) : write_full(1, h.buf, h.len);
    if (n != static_cast<ssize_t>(h.len)) {
        if (server->verbose >= 2)
            msg_warn_errno("error");
        finish_connection();
    }
}

// "prefix: text\n" as the message functions would write it to standard error, or
// null when messages do not go there.
static char *response_log_line(const char *text)
{
    if (!(msg_mode & MSG_STDERR))
        return nullptr;
    return checked_asprintf("%s: %s\n", current_applet, text);
}

void ignore_sigpipe()
{
    static bool ignored;
    if (!ignored)
        signal(SIGPIPE, SIG_IGN);
    ignored = true;
}

void prepare_timeout_reply()
{
    time_t now = time(nullptr);
    head_buf h{timeout.block, sizeof timeout.block, 0, false};
    response_build(&h, 408, nullptr, now);
    static_assert(sizeof timeout.block >= 300, "the 408 block is about 280 bytes");
    timeout.len = h.len;
    const char *date = strstr(timeout.block, "\r\nDate: ");
    timeout.date_at = static_cast<size_t>(date - timeout.block) + 8;
    timeout.date_len = strcspn(timeout.block + timeout.date_at, "\r");
}

void prepare_timeout_log()
{
    if (server->verbose >= 1)
        timeout.response_line = response_log_line("response:408");
    if (server->verbose >= 3)
        timeout.closed_line = response_log_line("closed");
}

static void response_write_line(const char *line)
{
    if (line)
        (void)write_full(2, line, strlen(line));
}

// Half-closes descriptor 1 and reads descriptor 0 dry; only async-signal-safe calls.
static void finish_drain()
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
}

void send_timeout_and_finish()
{
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) == 0) {
        char date[HTTP_DATE_SIZE];
        if (format_http_date(date, now.tv_sec) == timeout.date_len)
            memcpy(timeout.block + timeout.date_at, date, timeout.date_len);
    }
    response_write_line(timeout.response_line);
    (void)write_full(1, timeout.block, timeout.len);
    finish_drain();
    response_write_line(timeout.closed_line);
    _exit(fatal_status);
}

void send_error_and_finish(int code)
{
    send_response_head(code);
    finish_connection();
}

void finish_connection()
{
    finish_drain();
    if (server->verbose >= 3)
        msg_warn("closed");
    _exit(fatal_status);
}
