// Thin wrappers: allocation and system calls that end the process with a fixed
// message on failure, the retrying I/O primitives, and small string helpers.
#include "lib/runtime.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Puts the failure handling of libc and kernel calls in one place, in three styles. The checked_
// functions report through msg_fatal or msg_fatal_errno and do not return on failure; try_alloc
// and copy_fd can warn and return; the retry calls and write_full leave errno to the caller.
// copy_fd rests on read_retry and write_full, and write_full on write_retry, so interrupted calls
// are restarted at the lowest layer.
static constexpr const char *no_memory = "memory exhausted";

void *checked_alloc(size_t size)
{
    void *p = malloc(size);
    if (!p && size)
        msg_fatal("%s", no_memory);
    return p;
}

void *checked_zalloc(size_t size)
{
    void *p = checked_alloc(size);
    if (p)
        memset(p, 0, size);
    return p;
}

// A null result with size 0 is accepted because realloc may free the block and return null then.
void *checked_realloc(void *block, size_t size)
{
    void *p = realloc(block, size);
    if (!p && size)
        msg_fatal("%s", no_memory);
    return p;
}

char *checked_strdup(const char *text)
{
    if (!text)
        return nullptr;
    char *p = strdup(text);
    if (!p)
        msg_fatal("%s", no_memory);
    return p;
}

char *checked_asprintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *p;
    int n = vasprintf(&p, fmt, ap);
    va_end(ap);
    // p is not usable after a failure, so the count decides.
    if (n < 0)
        msg_fatal("%s", no_memory);
    return p;
}

void *try_alloc(size_t size)
{
    void *p = malloc(size);
    if (!p && size)
        msg_warn("%s", no_memory);
    return p;
}

void checked_setenv(const char *name, const char *value)
{
    if (setenv(name, value, 1) != 0)
        msg_fatal("%s", no_memory);
}

int checked_open(const char *path, int flags)
{
    int fd = open(path, flags, 0666);
    if (fd < 0)
        msg_fatal_errno("can't open '%s'", path);
    return fd;
}

void checked_pipe(int fds[2])
{
    if (pipe(fds) != 0)
        msg_fatal_errno("can't create pipe");
}

void checked_dup2(int from, int to)
{
    if (dup2(from, to) != to)
        msg_fatal_errno("can't duplicate file descriptor");
}

void checked_move_fd(int from, int to)
{
    // With equal numbers dup2 would change nothing and the close would then lose the descriptor.
    if (from == to)
        return;
    checked_dup2(from, to);
    close(from);
}

void checked_chdir(const char *path)
{
    if (chdir(path) != 0)
        msg_fatal_errno("chdir(%s)", path);
}

void checked_setgid(gid_t gid)
{
    if (setgid(gid) != 0)
        msg_fatal_errno("setgid");
}

// Giving up root here normally takes away the right to change groups, so checked_setgid has to
// come first.
void checked_setuid(uid_t uid)
{
    if (setuid(uid) != 0)
        msg_fatal_errno("setuid");
}

int checked_socket(int domain, int type, int protocol)
{
    int fd = socket(domain, type, protocol);
    if (fd < 0)
        msg_fatal_errno("socket");
    return fd;
}

void checked_bind(int fd, const struct sockaddr *addr, socklen_t len)
{
    if (bind(fd, addr, len) != 0)
        msg_fatal_errno("bind");
}

void checked_listen(int fd, int backlog)
{
    if (listen(fd, backlog) != 0)
        msg_fatal_errno("listen");
}

// The flags belong to the open file description, so duplicates of fd, in other processes too,
// become non-blocking as well.
void set_nonblocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

ssize_t read_retry(int fd, void *buf, size_t count)
{
    ssize_t n;
    do
        n = read(fd, buf, count);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t write_retry(int fd, const void *buf, size_t count)
{
    ssize_t n;
    do
        n = write(fd, buf, count);
    while (n < 0 && errno == EINTR);
    return n;
}

// With a count of 10, writes of 4 and 6 return 10; a failure after the 4 returns -1 with 4 in
// *written. A count of 0 returns 0 without writing.
ssize_t write_full(int fd, const void *buf, size_t count, size_t *written)
{
    const char *p = static_cast<const char *>(buf);
    size_t done = 0;
    ssize_t result = static_cast<ssize_t>(count);
    while (done < count) {
        ssize_t n = write_retry(fd, p + done, count - done);
        if (n == 0) {
            // Nothing moved and no error: asking again would never end.
            errno = EIO;
            n = -1;
        }
        if (n < 0) {
            result = n;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (written)
        *written = done;
    return result;
}

int64_t copy_fd(int from, int to)
{
    // Returns without a warning, unlike the failures below.
    if (from < 0)
        return -1;
    char buf[8192];
    int64_t total = 0;
    for (;;) {
        ssize_t n = read_retry(from, buf, sizeof buf);
        if (n == 0)
            return total;
        if (n < 0) {
            msg_warn_errno("read error");
            return -1;
        }
        // write_full gives either n or -1, so the comparison is true only on failure.
        if (to >= 0 && write_full(to, buf, static_cast<size_t>(n)) < n) {
            msg_warn_errno("write error");
            return -1;
        }
        total += n;
    }
}

// "/bin/sh" gives "sh", "sh" gives itself, and "/bin/" gives an empty string.
const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

char *base_name(char *path)
{
    // The cast to const selects the other overload; without it this would call itself.
    return const_cast<char *>(base_name(static_cast<const char *>(path)));
}

const char *skip_spaces(const char *text)
{
    while (isspace(static_cast<unsigned char>(*text)))
        text++;
    return text;
}

char *skip_spaces(char *text)
{
    return const_cast<char *>(skip_spaces(static_cast<const char *>(text)));
}

// A size of 0 must leave early, as size - 1 would wrap. At most size - 1 bytes of src are read,
// which lets resolve_user_group copy just the part before the colon: for "bob:staff" it passes 4
// and gets "bob". Shorter texts are padded with zeros to the end of dst.
void copy_bounded(char *dst, const char *src, size_t size)
{
    if (size == 0)
        return;
    dst[size - 1] = '\0';
    strncpy(dst, src, size - 1);
}
