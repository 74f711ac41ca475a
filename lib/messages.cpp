// Diagnostics: one line per message, "applet: message[: error text]\n", written in
// one piece to descriptor 2 and/or sent to the system log.
#include "lib/runtime.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/uio.h>
#include <syslog.h>

int msg_mode = MSG_STDERR;
const char *current_applet = "multibin";
int fatal_status = 1;

void fatal_exit()
{
    exit(fatal_status);
}

// Growing the line buffer may itself fail; checked_realloc would then report through
// this very function. A nesting guard turns that second report into a fixed line.
static int building;

// Writes the pieces as one line: one writev, continued only if the kernel takes
// part of it.
static void emit_pieces(iovec *iov, int count)
{
    while (count > 0) {
        ssize_t n = writev(2, iov, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        auto left = static_cast<size_t>(n);
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            iov++;
            count--;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char *>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
}

static void emit_out_of_memory()
{
    static constexpr char text[] = ": memory exhausted\n";
    if (msg_mode & MSG_STDERR) {
        fflush(stdout);
        iovec iov[2] = {{const_cast<char *>(current_applet), strlen(current_applet)},
                        {const_cast<char *>(text), sizeof text - 1}};
        emit_pieces(iov, 2);
    }
    if (msg_mode & MSG_SYSLOG)
        syslog(LOG_ERR, "%s", text + 2);
    exit(fatal_status);
}

void emit_message(const char *fmt, va_list ap, const char *errtext)
{
    if (msg_mode == 0)
        return;
    if (building)
        emit_out_of_memory();

    char *msg;
    int made = fmt ? vasprintf(&msg, fmt, ap) : asprintf(&msg, "%s", "");
    if (made < 0)
        return;

    size_t prefix = strlen(current_applet) + 2;
    size_t msglen = strlen(msg);
    size_t errlen = errtext ? strlen(errtext) + 2 : 0;
    size_t total = prefix + msglen + errlen + 1;

    building = 1;
    char *line = static_cast<char *>(checked_realloc(nullptr, total));
    building = 0;

    char *p = line;
    memcpy(p, current_applet, prefix - 2);
    p += prefix - 2;
    *p++ = ':';
    *p++ = ' ';
    memcpy(p, msg, msglen);
    p += msglen;
    if (errtext) {
        *p++ = ':';
        *p++ = ' ';
        memcpy(p, errtext, errlen - 2);
        p += errlen - 2;
    }
    *p = '\n';
    free(msg);

    if (msg_mode & MSG_STDERR) {
        fflush(stdout);
        (void)write_full(2, line, total);
    }
    if (msg_mode & MSG_SYSLOG)
        syslog(LOG_ERR, "%.*s", static_cast<int>(total - prefix), line + prefix);
    free(line);
}

// The errno forms take the error text before anything is formatted.
static const char *errno_text()
{
    int err = errno;
    return err ? strerror(err) : nullptr;
}

void msg_warn(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    emit_message(fmt, ap, nullptr);
    va_end(ap);
}

void msg_warn_errno(const char *fmt, ...)
{
    const char *err = errno_text();
    va_list ap;
    va_start(ap, fmt);
    emit_message(fmt, ap, err);
    va_end(ap);
}

void msg_fatal(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    emit_message(fmt, ap, nullptr);
    va_end(ap);
    fatal_exit();
}

void msg_fatal_errno(const char *fmt, ...)
{
    const char *err = errno_text();
    va_list ap;
    va_start(ap, fmt);
    emit_message(fmt, ap, err);
    va_end(ap);
    fatal_exit();
}
