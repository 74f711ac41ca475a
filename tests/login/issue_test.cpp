// The issue file printer on the real code: every escape letter under both escape
// characters, the line ends, the bytes that pass through and the end-of-file cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

#include "login/login.h"
#include "tests/support/child_report.h"

namespace {

// Each test gets a temporary file of its own and the machine's names as the system reports them,
// so expected texts are built from the host the test runs on. print puts a content into the file,
// runs print_issue on it in a child and hands back the child's output, which the tests compare as
// a whole, leading "\r\n" included.
struct IssueTest : ::testing::Test {
    std::string path;
    utsname uts{};
    std::string domain;
    std::string host;

    void SetUp() override
    {
        // mkstemp writes the chosen name into this array, so it cannot be a constant. Only the
        // name is kept, since print opens the file again by path.
        char tmpl[] = "/tmp/mb-issue-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path = tmpl;
        ASSERT_EQ(uname(&uts), 0);
        char name[300] = "";
        ASSERT_EQ(getdomainname(name, sizeof name), 0);
        domain = name;
        ASSERT_EQ(gethostname(name, sizeof name), 0);
        host = name;
    }
    void TearDown() override { unlink(path.c_str()); }

    // What print_issue writes for a file holding content, and the times just
    // before and after the call.
    std::string print(const std::string &content, const char *line, time_t *before = nullptr,
                      time_t *after = nullptr)
    {
        // Mode "w" empties the file, so one test can print row after row. Closing it before the
        // child starts flushes the content to where the child can read it.
        FILE *f = fopen(path.c_str(), "w");
        EXPECT_TRUE(f && fwrite(content.data(), 1, content.size(), f) == content.size());
        fclose(f);
        time_t t0 = time(nullptr);
        child::result r = child::run([&] { print_issue(path.c_str(), line); });
        time_t t1 = time(nullptr);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        if (before)
            *before = t0;
        if (after)
            *after = t1;
        return r.out;
    }
};

TEST_F(IssueTest, EscapesUnderBothCharacters)
{
    struct row {
        char letter;
        std::string out;
    };
    // D and o both give the domain name. Letters without a meaning, here x, N and the space, come
    // out as themselves with the escape character dropped.
    const std::vector<row> rows = {
        {'s', uts.sysname}, {'n', uts.nodename}, {'r', uts.release}, {'v', uts.version},
        {'m', uts.machine}, {'D', domain},       {'o', domain},      {'h', host},
        {'l', "ttyS0"},     {'x', "x"},          {'%', "%"},         {'\\', "\\"},
        {'N', "N"},         {' ', " "},
    };
    for (const row &r : rows) {
        // For l under % the file holds "<%l>" and "\r\n<ttyS0>" is expected. The angle brackets
        // show that an escape takes exactly one letter.
        for (char esc : {'%', '\\'}) {
            SCOPED_TRACE(std::string("escape ") + esc + r.letter);
            std::string content = std::string("<") + esc + r.letter + ">";
            EXPECT_EQ(print(content, "ttyS0"), "\r\n<" + r.out + ">");
        }
    }
}

TEST_F(IssueTest, TextLineEndsAndFileEnd)
{
    struct row {
        std::string content;
        const char *line;
        std::string out;
    };
    // A newline comes out as "\n\r", an escape character at the very end vanishes, and l prints
    // nothing when the line is null. The last row holds a NUL, so its lengths are given: 6 bytes
    // in, 8 out with the leading "\r\n".
    const std::vector<row> rows = {
        {"Welcome to \\n\n", nullptr, std::string("\r\nWelcome to ") + uts.nodename + "\n\r"},
        {"100%%", nullptr, "\r\n100%"},
        {"a\nb\n\n", nullptr, "\r\na\n\rb\n\r\n\r"},
        {"end%", nullptr, "\r\nend"},
        {"end\\", nullptr, "\r\nend"},
        {"[%l]", nullptr, "\r\n[]"},
        {"[\\l]", "console", "\r\n[console]"},
        {"", nullptr, "\r\n"},
        {std::string("\t\r\x01\xff\0z", 6), nullptr, std::string("\r\n\t\r\x01\xff\0z", 8)},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.content);
        EXPECT_EQ(print(r.content, r.line), r.out);
    }
}

TEST_F(IssueTest, MissingFilePrintsOnlyTheLineEnd)
{
    unlink(path.c_str());
    child::result r = child::run([&] { print_issue(path.c_str(), "x"); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\r\n");
}

// The date as the full weekday name, a comma, the two-digit day, the full month
// name and the four-digit year; the time as HH:MM:SS. Both are of one moment
// between the calls around print_issue.
TEST_F(IssueTest, DateAndTime)
{
    // Indexed by tm_wday and tm_mon, which both count from 0.
    static const char *const days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                       "Thursday", "Friday", "Saturday"};
    static const char *const months[] = {"January", "February", "March",     "April",
                                         "May",     "June",     "July",      "August",
                                         "September", "October", "November", "December"};
    time_t before, after;
    std::string out = print("%d|\\t|\\d|%t", nullptr, &before, &after);
    bool matched = false;
    // The child may run across a change of second, so each second from before to after is tried.
    // With 100 and 101 there are two candidates, and all four fields must fit the same one.
    for (time_t t = before; t <= after && !matched; t++) {
        struct tm tm;
        ASSERT_TRUE(localtime_r(&t, &tm));
        char date[64], clock[16];
        snprintf(date, sizeof date, "%s, %02d %s %04d", days[tm.tm_wday], tm.tm_mday,
                 months[tm.tm_mon], tm.tm_year + 1900);
        snprintf(clock, sizeof clock, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
        std::string d = date, c = clock;
        matched = out == "\r\n" + d + "|" + c + "|" + d + "|" + c;
    }
    EXPECT_TRUE(matched) << out;
}

} // namespace
