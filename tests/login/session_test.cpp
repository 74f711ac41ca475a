// The session set-up helpers on the real code: the password prompt on a real
// pseudo-terminal (echo off while it reads, modes back afterwards), the password
// check, the login prompt, and the last path component.
#include <gtest/gtest.h>

#include <cerrno>
#include <crypt.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "lib/runtime.h"
#include "login/login.h"

namespace {

TEST(FinalPathPart, Table)
{
    struct row {
        const char *path;
        const char *part;
        const char *cut;  // the whole string afterwards
    };
    const row rows[] = {
        {"/bin/sh", "sh", "/bin/sh"},   {"/bin/sh/", "sh", "/bin/sh"},
        {"/bin/sh//", "sh", "/bin/sh"}, {"///", "/", "/"},
        {"/", "/", "/"},                {"", "", ""},
        {"sh", "sh", "sh"},             {"sh/", "sh", "sh"},
        {"/bin/ash", "ash", "/bin/ash"}, {"a//b", "b", "a//b"},
        {"//x", "x", "//x"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.path);
        std::string text = r.path;
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back('\0');
        char *part = final_path_part(buf.data());
        EXPECT_STREQ(part, r.part);
        EXPECT_STREQ(buf.data(), r.cut);
        EXPECT_TRUE(part >= buf.data() && part < buf.data() + buf.size());
    }
}

// A child whose descriptors 0 to 2 are the terminal side of a new pseudo-terminal,
// and that reports on a pipe of its own; the test speaks on the other side.
struct pty_child {
    int master = -1;
    int report = -1;
    pid_t pid = -1;
    std::string seen;  // what the child wrote to the terminal

    explicit pty_child(const std::function<void(int report_fd)> &body)
    {
        int slave, rep[2];
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || pipe(rep) != 0)
            abort();
        fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            close(master);
            close(rep[0]);
            body(rep[1]);
            fflush(nullptr);
            _exit(0);
        }
        close(slave);
        close(rep[1]);
        report = rep[0];
    }
    ~pty_child()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(master);
        close(report);
    }

    // Reads the terminal until text has appeared; false when the child is gone
    // first.
    bool wait_for(const std::string &text)
    {
        while (seen.find(text) == std::string::npos) {
            char buf[512];
            ssize_t n = read(master, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            seen.append(buf, static_cast<size_t>(n));
        }
        return true;
    }

    // Waits until the terminal's echo is off (the modes are read on this side).
    void wait_echo_off() const
    {
        for (;;) {
            struct termios t;
            if (tcgetattr(master, &t) != 0 || !(t.c_lflag & ECHO))
                return;
            poll(nullptr, 0, 5);
        }
    }

    void type(const std::string &text) const
    {
        ASSERT_EQ(write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // Everything up to the child's end: the rest of the terminal output, the
    // report and the exit status.
    std::string finish(int *status)
    {
        std::string rep;
        char buf[512];
        ssize_t n;
        while ((n = read(report, buf, sizeof buf)) > 0)
            rep.append(buf, static_cast<size_t>(n));
        while ((n = read(master, buf, sizeof buf)) > 0)
            seen.append(buf, static_cast<size_t>(n));
        int st;
        waitpid(pid, &st, 0);
        pid = -1;
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return rep;
    }
};

// What ask_password returned (or "null"), and whether echo was back on after it.
void ask_and_report(int fd)
{
    const char *text = ask_password("Password: ");
    struct termios t;
    tcgetattr(0, &t);
    dprintf(fd, "%s|echo %s", text ? text : "null", (t.c_lflag & ECHO) ? "on" : "off");
}

TEST(AskPassword, OneLineWithoutEcho)
{
    struct row {
        std::string typed;
        std::string result;
    };
    const std::string long_line(200, 'p');
    const std::vector<row> rows = {
        {"secret\r", "secret"},
        {"secret\n", "secret"},
        {"se cr\tet\n", "se cr\tet"},
        {"\n", ""},
        {long_line + "\n", long_line.substr(0, 127)},
        {"\x04", "null"},  // end of input
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.typed.substr(0, 10));
        pty_child c(ask_and_report);
        ASSERT_TRUE(c.wait_for("Password: "));
        c.wait_echo_off();
        c.type(r.typed);
        int status;
        std::string rep = c.finish(&status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(rep, r.result + "|echo on");
        // The prompt, then the line end for the Enter that was not echoed.
        EXPECT_EQ(c.seen, "Password: \r\n");
    }
}

TEST(AskPassword, InputTypedBeforeThePromptIsDiscarded)
{
    pty_child c([](int fd) {
        // Wait for the early input to be there before asking.
        struct pollfd p = {0, POLLIN, 0};
        poll(&p, 1, -1);
        ask_and_report(fd);
    });
    c.type("early\n");
    ASSERT_TRUE(c.wait_for("Password: "));
    c.wait_echo_off();
    c.type("late\n");
    int status;
    EXPECT_EQ(c.finish(&status), "late|echo on");
}

TEST(CheckPassword, CryptComparison)
{
    static char name[] = "alice", home[] = "/", shell[] = "/bin/sh", empty[] = "";
    std::string hash = crypt("right", "$6$abcdefgh$");
    ASSERT_EQ(hash.substr(0, 3), "$6$");
    struct row {
        std::string field;  // "-" for no entry
        std::string typed;  // "" when no prompt is expected
        std::string out;
    };
    const std::vector<row> rows = {
        {hash, "right\n", "1"},
        {hash, "wrong\n", "0"},
        {hash, "right\r", "1"},
        {hash, "\x04", "0"},
        {"", "", "1"},
        {"-", "right\n", "0"},
        {"xx", "right\n", "0"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.field + " " + r.typed);
        std::string field = r.field;
        pty_child c([&](int fd) {
            user_entry u{name, field.data(), 1000, 1000, empty, home, shell};
            dprintf(fd, "%d", check_password(field == "-" ? nullptr : &u));
        });
        if (!r.typed.empty()) {
            ASSERT_TRUE(c.wait_for("Password: "));
            c.wait_echo_off();
            c.type(r.typed);
        }
        int status;
        EXPECT_EQ(c.finish(&status), r.out);
        EXPECT_EQ(c.seen, r.typed.empty() ? "" : "Password: \r\n");
    }
}

TEST(LoginPrompt, HostNameThenLogin)
{
    char host[300] = "";
    ASSERT_EQ(gethostname(host, sizeof host), 0);
    pty_child c([](int) { show_login_prompt(); });
    int status;
    c.finish(&status);
    EXPECT_EQ(c.seen, std::string(host) + " login: ");
}

// A host name of 64 characters does not fit the prompt's buffer with its end.
TEST(LoginPrompt, LongHostNameIsLeftOut)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a host name of its own (UTS namespace)";
    pty_child c([](int fd) {
        std::string name(64, 'h');
        if (unshare(CLONE_NEWUTS) != 0 || sethostname(name.data(), name.size()) != 0) {
            dprintf(fd, "no UTS namespace: %s", strerror(errno));
            return;
        }
        show_login_prompt();
    });
    int status;
    std::string rep = c.finish(&status);
    if (!rep.empty())
        GTEST_SKIP() << rep;
    EXPECT_EQ(c.seen, " login: ");
}

} // namespace
