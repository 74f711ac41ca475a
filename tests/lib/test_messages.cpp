// The message family: line format, destinations, the fatal exit status.
#include "core/core.h"
#include "lib/runtime.h"
#include "tests/support/child_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>

namespace {

void reset(int mode = MSG_STDERR)
{
    current_applet = "prog";
    msg_mode = mode;
    fatal_status = 1;
}

TEST(Messages, LineFormats)
{
    struct {
        const char *what;
        std::function<void()> call;
        const char *line;
    } cases[] = {
        {"plain", [] { msg_warn("value %d", 5); }, "prog: value 5\n"},
        {"empty text", [] { msg_warn("%s", ""); }, "prog: \n"},
        {"null format", [] { msg_warn(nullptr); }, "prog: \n"},
        {"errno text",
         [] {
             errno = ENOENT;
             msg_warn_errno("can't open '%s'", "/x");
         },
         "prog: can't open '/x': No such file or directory\n"},
        {"errno 0 adds nothing",
         [] {
             errno = 0;
             msg_warn_errno("quiet");
         },
         "prog: quiet\n"},
    };
    for (auto &c : cases) {
        auto r = child::run([&] {
            reset();
            c.call();
        });
        EXPECT_EQ(r.err, c.line) << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
    }
}

TEST(Messages, FatalFormsExitWithFatalStatus)
{
    auto r = child::run([] {
        reset();
        msg_fatal("applet not found");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "prog: applet not found\n");

    r = child::run([] {
        reset();
        fatal_status = 0;
        errno = EACCES;
        msg_fatal_errno("bind");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "prog: bind: Permission denied\n");

    r = child::run([] {
        reset(0);
        fatal_status = 7;
        msg_fatal("silent");
    });
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.err, "");
}

TEST(Messages, PendingStandardOutputComesFirst)
{
    auto r = child::run([] {
            dup2(1, 2); // one stream shows the order
            reset();
            fputs("normal output", stdout); // buffered: stdout is a pipe
            msg_warn("warning");
            fputs("after\n", stdout);
        });
    EXPECT_EQ(r.out, "normal outputprog: warning\nafter\n");
}

// Write calls the process has made so far, from the kernel's I/O accounting
// (no allocation, so it works under an address-space limit); -1 without it.
long write_calls()
{
    char buf[512];
    int fd = open("/proc/self/io", O_RDONLY);
    if (fd < 0)
        return -1;
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return -1;
    buf[n] = '\0';
    const char *p = strstr(buf, "syscw: ");
    return p ? strtol(p + 7, nullptr, 10) : -1;
}

long calls_before_message;

// When the line buffer cannot be had, the report of that goes out as a fixed line
// instead of building another line through the same path without end. The applet
// name is made so long that only the line buffer, not the formatted message, runs
// into the address-space limit. The line is still written in one piece: the exit
// handler counts the flush of the pending output and one write.
TEST(Messages, NoLineBufferGivesAFixedLineAndTheFatalExit)
{
    const size_t name_size = 16 << 20;
    auto r = child::run([&] {
        std::string name(name_size, 'n');
        reset();
        current_applet = name.c_str();
        fatal_status = 5;
        atexit([] {
            long now = write_calls();
            if (now >= 0 && calls_before_message >= 0)
                child::report("writes %ld", now - calls_before_message);
        });
        long pages = 0;
        FILE *statm = fopen("/proc/self/statm", "r");
        if (!statm || fscanf(statm, "%ld", &pages) != 1)
            _exit(97);
        fclose(statm);
        rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
        rlimit limit{now + name_size / 2, now + name_size / 2};
        setrlimit(RLIMIT_AS, &limit);
        void *probe = malloc(name_size);
        if (probe) {
            // The emulator, like some sanitizers, keeps the limit from the program.
            child::report("no limit");
            return;
        }
        dup2(1, 2);  // one stream shows that pending output still comes first
        fputs("pending", stdout);
        calls_before_message = write_calls();
        msg_warn("short");
        child::report("returned");
    });
    if (r.report == "no limit")
        GTEST_SKIP() << "the address-space limit does not reach the program here";
    EXPECT_EQ(r.status, 5);
    if (r.report != "") {  // without I/O accounting nothing is reported
        EXPECT_EQ(r.report, "writes 2");
    }
    EXPECT_EQ(r.out.size(), 7 + name_size + 19);
    EXPECT_EQ(r.out.substr(0, 10), "pendingnnn");
    EXPECT_EQ(r.out.substr(r.out.size() < 40 ? 0 : r.out.size() - 40),
              std::string(21, 'n') + ": memory exhausted\n");
}

// Mode 3 sends the line to standard error with the prefix and to the system log
// without it. The log socket is a private one bound over /dev/log in a mount
// namespace of the child's own.
TEST(Messages, SystemLogGetsTheLineWithoutPrefix)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace";
    char dir[] = "/tmp/msglog.XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string sock_path = std::string(dir) + "/log";
    int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    strncpy(sun.sun_path, sock_path.c_str(), sizeof sun.sun_path - 1);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&sun), sizeof sun), 0);

    auto r = child::run([&] {
        // /dev/log may not exist on the machine: a private /dev gets one.
        int placeholder = -1;
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", "/dev", "tmpfs", 0, nullptr) != 0 ||
            (placeholder = open("/dev/log", O_CREAT | O_WRONLY, 0666)) < 0 || close(placeholder) != 0 ||
            mount(sock_path.c_str(), "/dev/log", nullptr, MS_BIND, nullptr) != 0) {
            perror("namespace");
            _exit(99);
        }
        reset(MSG_STDERR | MSG_SYSLOG);
        openlog("tident", 0, LOG_USER);
        errno = EPIPE;
        msg_warn_errno("write %s", "failed");
        closelog();
    });
    ASSERT_NE(r.status, 99) << r.err;
    EXPECT_EQ(r.err, "prog: write failed: Broken pipe\n");

    char rec[512] = {};
    ssize_t n = recv(s, rec, sizeof rec - 1, MSG_DONTWAIT);
    close(s);
    unlink(sock_path.c_str());
    rmdir(dir);
    ASSERT_GT(n, 0);
    std::string record(rec, static_cast<size_t>(n));
    // "<11>" is LOG_USER | LOG_ERR.
    EXPECT_EQ(record.substr(0, 4), "<11>");
    EXPECT_NE(record.find("tident: write failed: Broken pipe\n"), std::string::npos) << record;
    EXPECT_EQ(record.find("prog:"), std::string::npos) << record;
}

} // namespace
