// Static files: the media type by suffix and the transfer with sendfile.
#include "httpd/httpd.h"
#include "lib/runtime.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct media_row {
    const char *suffixes; // each begins with '.'
    const char *type;
};

constexpr std::array<media_row, 12> media_table{{
    {".htm.html", "text/html"},
    {".jpg.jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".png", "image/png"},
    {".txt.h.c.cc.cpp", "text/plain"},
    {".css", "text/css"},
    {".wav", "audio/wav"},
    {".avi", "video/x-msvideo"},
    {".qt.mov", "video/quicktime"},
    {".mpe.mpeg", "video/mpeg"},
    {".mid.midi", "audio/midi"},
    {".mp3", "audio/mpeg"},
}};

// Largest count one sendfile call is asked for.
constexpr size_t SENDFILE_CHUNK = 2147418112;

} // namespace

const char *media_type(const char *path)
{
    const char *suffix = strrchr(path, '.');
    if (!suffix)
        return "application/octet-stream";
    size_t len = strlen(suffix);
    for (const media_row &row : media_table) {
        const char *at = strstr(row.suffixes, suffix);
        if (at && (at[len] == '.' || at[len] == '\0'))
            return row.type;
    }
    return "application/octet-stream";
}

// Copies through work_buf for files that sendfile cannot send from. Returns 0, or
// -1 after a failed read or write.
static int file_copy(int fd)
{
    for (;;) {
        ssize_t n = read_retry(fd, server->work_buf, WORK_BUF_SIZE);
        if (n == 0)
            return 0;
        if (n < 0)
            return -1;
        if (write_full(1, server->work_buf, static_cast<size_t>(n)) != n)
            return -1;
    }
}

opened_file open_file(const char *path)
{
    // Opened first and examined after, so that what is described is what is sent;
    // without blocking, so that a FIFO is refused instead of waited for; closed at
    // execv, so that a CGI script run for the path does not inherit it.
    opened_file file;
    file.fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file.fd >= 0)
        file.found = fstat(file.fd, &file.st) == 0;
    else if (errno != ENOENT && errno != ENOTDIR)
        file.found = stat(path, &file.st) == 0;
    return file;
}

void send_file(const char *path, const opened_file *file)
{
    if (file->fd < 0 || !file->found || !S_ISREG(file->st.st_mode))
        send_error_and_finish(404);
    int fd = file->fd;
    const struct stat &st = file->st;
    file_head head{media_type(path), st.st_size, st.st_mtime};
    send_response_head(200, &head);
    ignore_sigpipe();

    // Once the announced length has gone out, no further call is made to find the
    // end. The first call is always made: a file the kernel cannot send from (some
    // pseudo-files, which report a size of 0) fails it and is copied instead. A
    // signal (SIGHUP, whose handler this process inherits) makes a call that has
    // sent nothing yet fail with EINTR: it is made again.
    off_t offset = 0;
    int failed = 0;
    for (;;) {
        ssize_t n = sendfile(1, fd, &offset, SENDFILE_CHUNK);
        if ((n > 0 && offset < st.st_size) || (n < 0 && errno == EINTR))
            continue;
        if (n < 0)
            failed = offset == 0 ? file_copy(fd) : -1;
        break;
    }
    if (failed == -1 && server->verbose >= 2)
        msg_warn_errno("error");
    finish_connection();
}
