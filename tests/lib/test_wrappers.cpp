// Checked wrappers, retrying I/O, copy_fd and the string helpers.
#include "core/core.h"
#include "lib/runtime.h"
#include "tests/support/child_report.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <cstddef>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

void reset()
{
    current_applet = "prog";
    msg_mode = MSG_STDERR;
    fatal_status = 1;
}

// Only 0, 1 and 2, which are open, are allowed: no room for a pipe. The exit
// handlers get the descriptors back, since the sanitizers' checks at exit need some.
rlimit saved_nofile;
void limit_descriptors_to_three()
{
    getrlimit(RLIMIT_NOFILE, &saved_nofile);
    atexit([] { setrlimit(RLIMIT_NOFILE, &saved_nofile); });
    rlimit few{3, saved_nofile.rlim_max};
    setrlimit(RLIMIT_NOFILE, &few);
}

// Leaves root, so that changing to id 0 is refused.
void drop_root()
{
    if (geteuid() == 0 && (setgroups(0, nullptr) || setresgid(65534, 65534, 65534) ||
                           setresuid(65534, 65534, 65534)))
        _exit(98);
}

TEST(Wrappers, ZeroSizesAndNullTextsAreNotErrors)
{
    auto r = child::run([] {
        reset();
        free(checked_alloc(0));
        free(checked_zalloc(0));
        void *p = checked_alloc(16);
        free(checked_realloc(p, 0));
        if (checked_strdup(nullptr) != nullptr)
            _exit(3);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(Wrappers, ZallocZeroes)
{
    // A freed dirty block of the same size is what malloc hands out next, so the
    // zeroes must come from checked_zalloc itself.
    void *dirty = malloc(512);
    memset(dirty, 0xa5, 512);
    asm volatile("" : : "r"(dirty) : "memory");  // keep the stores
    free(dirty);
    auto *p = static_cast<unsigned char *>(checked_zalloc(512));
    for (size_t i = 0; i < 512; i++)
        ASSERT_EQ(p[i], 0);
    free(p);
}

TEST(Wrappers, FailuresEndWithTheirMessage)
{
    struct {
        std::function<void()> call;
        const char *line;
    } cases[] = {
        {[] { (void)checked_open("/nonexistent/x", O_RDONLY); },
         "prog: can't open '/nonexistent/x': No such file or directory\n"},
        {[] { checked_chdir("/nonexistent"); }, "prog: chdir(/nonexistent): No such file or directory\n"},
        {[] { checked_dup2(-1, 5); }, "prog: can't duplicate file descriptor: Bad file descriptor\n"},
        {[] { (void)checked_alloc(SIZE_MAX - 4096); }, "prog: memory exhausted\n"},
        {[] { checked_listen(-1, 1); }, "prog: listen: Bad file descriptor\n"},
        {[] { (void)checked_socket(-1, SOCK_STREAM, 0); },
         "prog: socket: Address family not supported by protocol\n"},
        {[] {
             sockaddr_in in{};
             checked_bind(-1, reinterpret_cast<sockaddr *>(&in), sizeof in);
         },
         "prog: bind: Bad file descriptor\n"},
        {[] {
             limit_descriptors_to_three();
             int fds[2];
             checked_pipe(fds);
         },
         "prog: can't create pipe: Too many open files\n"},
        {[] {
             drop_root();
             checked_setgid(0);
         },
         "prog: setgid: Operation not permitted\n"},
        {[] {
             drop_root();
             checked_setuid(0);
         },
         "prog: setuid: Operation not permitted\n"},
        {[] { checked_setenv("A=B", "x"); }, "prog: memory exhausted\n"},
    };
    for (auto &c : cases) {
        auto r = child::run([&] {
            reset();
            c.call();
        });
        EXPECT_EQ(r.status, 1) << c.line;
        // The sanitizer build may warn about the failed allocation first.
        std::string line = c.line;
        ASSERT_GE(r.err.size(), line.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line);
    }
}

TEST(Wrappers, TryAllocWarnsAndReturnsNull)
{
    auto r = child::run([] {
        reset();
        child::report("%s", try_alloc(SIZE_MAX - 4096) ? "block" : "null");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.report, "null");
    std::string line = "prog: memory exhausted\n";
    ASSERT_GE(r.err.size(), line.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line);
}

TEST(Wrappers, MoveFdToItselfKeepsItOpen)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    checked_move_fd(fds[0], fds[0]);
    EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
    checked_move_fd(fds[1], 100);
    EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);
    EXPECT_EQ(write(100, "x", 1), 1);
    close(100);
    close(fds[0]);
}

TEST(Wrappers, WriteFullOfNothingCallsNoWrite)
{
    EXPECT_EQ(write_full(-1, "", 0), 0); // a real write on -1 would fail
    errno = 0;
    EXPECT_EQ(write_full(-1, "x", 1), -1);
    EXPECT_EQ(errno, EBADF);
}

// A filter that makes every write on descriptor fd return 0 without an error, as
// a device may; false when filters cannot be installed here.
bool writes_return_zero(int fd)
{
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(fd), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// A write that moves nothing is a failure, not a reason to ask again forever.
TEST(Wrappers, WriteFullStopsWhenNothingIsWritten)
{
    auto r = child::run([] {
        int fds[2];
        if (pipe(fds) != 0 || dup2(fds[1], 50) != 50)
            _exit(4);
        if (!writes_return_zero(50)) {
            child::report("no filter");
            return;
        }
        alarm(60);  // ends the child should the loop never stop
        size_t written = 7;
        errno = 0;
        ssize_t n = write_full(50, "abc", 3, &written);
        child::report("%zd %zu %d", n, written, errno == EIO);
    });
    if (r.report == "no filter")
        GTEST_SKIP() << "system call filters cannot be installed here (emulator)";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.report, "-1 0 1");
}

// After a failure the caller learns how much went out before it: a non-blocking
// pipe takes what fits and then refuses.
TEST(Wrappers, WriteFullReportsBytesWrittenBeforeAFailure)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    set_nonblocking(fds[1]);
    ASSERT_EQ(write(fds[1], std::string(1000, 'a').data(), 1000), 1000);
    std::string big(1 << 20, 'b');
    size_t written = 0;
    errno = 0;
    EXPECT_EQ(write_full(fds[1], big.data(), big.size(), &written), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, big.size());
    close(fds[1]);
    size_t arrived = 0;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        arrived += static_cast<size_t>(n);
    close(fds[0]);
    EXPECT_EQ(arrived, 1000 + written);

    // Without a failure the count is the whole text.
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(write_full(fds[1], "hello", 5, &written), 5);
    EXPECT_EQ(written, 5u);
    close(fds[0]);
    close(fds[1]);
}

// A writer interrupted by a storm of signals (installed without SA_RESTART) still
// delivers every byte, in order.
TEST(Wrappers, WriteFullSurvivesSignals)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const size_t size = 8 << 20;
    pid_t reader = fork();
    if (reader == 0) {
        close(fds[1]);
        uint64_t sum = 0, count = 0;
        unsigned char buf[1000];
        ssize_t n;
        while ((n = read_retry(fds[0], buf, sizeof buf)) > 0) {
            for (ssize_t i = 0; i < n; i++)
                sum = sum * 31 + buf[i];
            count += static_cast<uint64_t>(n);
        }
        uint64_t expect = 0;
        for (size_t i = 0; i < size; i++)
            expect = expect * 31 + static_cast<unsigned char>(i * 7);
        _exit(count == size && sum == expect ? 0 : 1);
    }
    close(fds[0]);
    std::string data(size, '\0');
    for (size_t i = 0; i < size; i++)
        data[i] = static_cast<char>(i * 7);
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigaction(SIGALRM, &sa, nullptr);
    itimerval tv{{0, 200}, {0, 200}};
    setitimer(ITIMER_REAL, &tv, nullptr);
    ssize_t n = write_full(fds[1], data.data(), data.size());
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    close(fds[1]);
    EXPECT_EQ(n, static_cast<ssize_t>(size));
    int st;
    waitpid(reader, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

TEST(Wrappers, CopyFd)
{
    int empty[2];
    ASSERT_EQ(pipe(empty), 0);
    close(empty[1]);
    EXPECT_EQ(copy_fd(empty[0], -1), 0);
    close(empty[0]);

    auto r = child::run([] {
        reset();
        if (copy_fd(-1, 1) != -1)
            _exit(3);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, ""); // no message for a negative source

    // Data through a file into a discarding destination counts every byte.
    FILE *f = tmpfile();
    std::string blob(100000, 'q');
    fwrite(blob.data(), 1, blob.size(), f);
    fflush(f);
    lseek(fileno(f), 0, SEEK_SET);
    EXPECT_EQ(copy_fd(fileno(f), -1), 100000);
    fclose(f);

    r = child::run([] {
        reset();
        signal(SIGPIPE, SIG_IGN);
        int src = open("/dev/zero", O_RDONLY);
        int dst[2];
        if (pipe(dst) != 0)
            _exit(4);
        close(dst[0]);
        if (copy_fd(src, dst[1]) != -1)
            _exit(3);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "prog: write error: Broken pipe\n");
}

TEST(Wrappers, StringHelpers)
{
    struct {
        const char *path, *base;
    } names[] = {{"/usr/sbin/httpd", "httpd"}, {"httpd", "httpd"}, {"dir/", ""}, {"", ""}, {"/", ""}};
    for (auto &n : names)
        EXPECT_STREQ(base_name(n.path), n.base) << n.path;

    EXPECT_STREQ(skip_spaces(" \t\n\v\f\rx y"), "x y");
    EXPECT_STREQ(skip_spaces(""), "");

    char dst[6];
    memset(dst, 'z', sizeof dst);
    copy_bounded(dst, "abcdefgh", sizeof dst);
    EXPECT_EQ(std::string(dst, sizeof dst), std::string("abcde\0", 6));
    memset(dst, 'z', sizeof dst);
    copy_bounded(dst, "ab", sizeof dst);
    EXPECT_EQ(std::string(dst, sizeof dst), std::string("ab\0\0\0\0", 6));
    memset(dst, 'z', sizeof dst);
    copy_bounded(dst, "ab", 0);
    EXPECT_EQ(dst[0], 'z');
}

} // namespace
