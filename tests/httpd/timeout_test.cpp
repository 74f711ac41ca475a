// The request time-out answers from its signal handler without allocating or
// formatting: this program replaces malloc and the formatting calls with versions
// that end the process when they run inside the SIGALRM handler (where SIGALRM is
// blocked), and lets the alarm fire while a connection reads a per-directory file.
#include "httpd/httpd.h"
#include "core/core.h"
#include "lib/runtime.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define TRAPS 0 // the sanitizer owns malloc
#else
#define TRAPS 1
#endif

namespace {

constexpr int TRAPPED = 97;

volatile sig_atomic_t armed;

#if TRAPS
// Ends the process when called from the SIGALRM handler of an armed child.
void trap(const char *what)
{
    if (!armed)
        return;
    sigset_t now;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &now) != 0 || !sigismember(&now, SIGALRM))
        return;
    static constexpr char text[] = "called in the SIGALRM handler: ";
    ssize_t n = write(2, text, sizeof text - 1);
    n = write(2, what, strlen(what));
    n = write(2, "\n", 1);
    (void)n;
    _exit(TRAPPED);
}

template <typename F> F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
#endif

} // namespace

#if TRAPS
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);

void *malloc(size_t n)
{
    trap("malloc");
    return __libc_malloc(n);
}

void *calloc(size_t n, size_t size)
{
    trap("calloc");
    return __libc_calloc(n, size);
}

void *realloc(void *p, size_t n)
{
    trap("realloc");
    return __libc_realloc(p, n);
}

size_t strftime(char *s, size_t max, const char *fmt, const struct tm *tm)
{
    trap("strftime");
    return next<size_t (*)(char *, size_t, const char *, const struct tm *)>("strftime")(
        s, max, fmt, tm);
}

struct tm *gmtime_r(const time_t *t, struct tm *tm)
{
    trap("gmtime_r");
    return next<struct tm *(*)(const time_t *, struct tm *)>("gmtime_r")(t, tm);
}

int vsnprintf(char *s, size_t n, const char *fmt, va_list ap)
{
    trap("vsnprintf");
    return next<int (*)(char *, size_t, const char *, va_list)>("vsnprintf")(s, n, fmt, ap);
}

int fflush(FILE *f)
{
    trap("fflush");
    return next<int (*)(FILE *)>("fflush")(f);
}
}
#endif

namespace {

std::string read_all(int fd)
{
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// The connection runs in a child on one end of a socket pair; the alarm is sent
// while it waits in the read of d/httpd.conf, a FIFO whose writer is this process.
TEST(Timeout, AnswersFromTheHandlerWithoutAllocating)
{
#if !TRAPS
    GTEST_SKIP() << "the sanitizer build replaces malloc itself";
#endif
    char tmpl[] = "/tmp/httpd-timeout-XXXXXX";
    std::string home = mkdtemp(tmpl);
    ASSERT_EQ(mkdir((home + "/d").c_str(), 0755), 0);
    std::string fifo = home + "/d/httpd.conf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

    for (int verbose : {0, 3}) {
        SCOPED_TRACE(verbose);
        int pair[2];
        int err[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        ASSERT_EQ(pipe(err), 0);
        fflush(nullptr);
        pid_t pid = fork();
        ASSERT_NE(pid, -1);
        if (pid == 0) {
            dup2(pair[1], 0);
            dup2(pair[1], 1);
            dup2(err[1], 2);
            close(pair[0]);
            close(pair[1]);
            close(err[0]);
            close(err[1]);
            if (chdir(home.c_str()) != 0)
                _exit(2);
            server = static_cast<httpd_state *>(checked_zalloc(sizeof(httpd_state)));
            server->verbose = verbose;
            server->realm = "r";
            current_applet = "httpd";
            fatal_status = 0;
            struct sockaddr_in peer {};
            peer.sin_family = AF_INET;
            peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // As the accept loop does once for all its connections.
            request_catch_timeout();
            armed = 1;
            handle_request(reinterpret_cast<sockaddr *>(&peer));
        }
        close(pair[1]);
        close(err[1]);
        const char line[] = "GET /d/x HTTP/1.0\r\n";
        ASSERT_EQ(write(pair[0], line, sizeof line - 1), static_cast<ssize_t>(sizeof line - 1));
        // Opening the FIFO for writing returns once the child has opened it for
        // reading: the alarm handler is in place then, and the child reads on.
        int w = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(w, 0);
        ASSERT_EQ(kill(pid, SIGALRM), 0);
        std::string answer = read_all(pair[0]);
        std::string errors = read_all(err[0]);
        close(w);
        close(pair[0]);
        close(err[0]);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st)) << st;
        EXPECT_EQ(WEXITSTATUS(st), 0) << errors;
        EXPECT_TRUE(std::regex_match(
            answer, std::regex("HTTP/1\\.0 408 Request Timeout\r\nContent-type: text/html\r\n"
                               "Date: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                               "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\nConnection: close\r\n\r\n"
                               "<HTML><HEAD><TITLE>408 Request Timeout</TITLE></HEAD>\n"
                               "<BODY><H1>408 Request Timeout</H1>\n"
                               "No request appeared within 60 seconds\n</BODY></HTML>\n")))
            << answer;
        EXPECT_EQ(errors, verbose ? "127.0.0.1:0: connected\n127.0.0.1:0: url:/d/x\n"
                                    "127.0.0.1:0: response:408\n127.0.0.1:0: closed\n"
                                  : "");
    }
    unlink(fifo.c_str());
    rmdir((home + "/d").c_str());
    rmdir(home.c_str());
}

} // namespace
