// httpd.conf parsing: IP rule scanning and matching, protections in length order
// with normalised paths, interpreters, per-directory files and long lines.
#include "httpd/httpd.h"
#include "lib/runtime.h"
#include "core/core.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Checks how the lines of httpd.conf become lists and flags in the server record, and how a client
// address is judged by them. Two tests call the address scanners directly; the others use the Conf
// fixture, which makes a scratch directory the working directory and points server at its own
// record. A test writes a configuration, loads it in initial, per_dir or reload mode, and then
// reads back the lists or asks check_ip_allowed. Addresses are compared in host byte order, which
// is what ip returns. The fatal case runs in a child, since there the load ends the process.
uint32_t ip(const char *text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return ntohl(a.s_addr);
}

// A fresh server record and a scratch directory that is the working directory.
class Conf : public ::testing::Test {
protected:
    std::string dir;
    std::string old_cwd;
    // server->config_file points into this string, and a later reload still reads the name, so it
    // has to live as long as the fixture.
    std::string conf_name;
    httpd_state state{};

    // Remembers the old working directory before entering the new one, because relative names such
    // as "docs" and the fallback httpd.conf are looked up from the working directory.
    void SetUp() override
    {
        state = httpd_state{};
        server = &state;
        char tmpl[] = "/tmp/httpd-conf-XXXXXX";
        dir = mkdtemp(tmpl);
        char cwd[4096];
        old_cwd = getcwd(cwd, sizeof cwd);
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    // Leaves the scratch directory before removing it; otherwise the next test would start in a
    // directory that no longer exists and its getcwd would fail.
    void TearDown() override
    {
        free_ip_rules(&state.ip_rules);
        free_conf_pairs(&state.protections);
        free_conf_pairs(&state.interpreters);
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    static void write_file(const std::string &path, const std::string &text)
    {
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
    }
    // Loads text as the -c file in the initial mode.
    void load(const std::string &text)
    {
        write_file(dir + "/main.conf", text);
        conf_name = dir + "/main.conf";
        server->config_file = conf_name.c_str();
        load_httpd_conf("/etc", conf_mode::initial);
    }
    // Judges one address by whatever was loaded last; the rules themselves are not touched.
    static bool allows(const char *addr)
    {
        server->remote_ip = ip(addr);
        return check_ip_allowed() != 0;
    }
    // Flattens a list to "key=value" strings in list order, so that one comparison checks both
    // content and order.
    static std::vector<std::string> keys(const conf_pair *p)
    {
        std::vector<std::string> out;
        for (; p; p = p->next)
            out.push_back(std::string(p->key) + "=" + p->value);
        return out;
    }
};

TEST(IpText, ScansOctetsAndImpliedBits)
{
    struct row {
        const char *text;
        char term;
        int ok;
        const char *addr;
        int bits;
        const char *rest;
    };
    const row rows[] = {
        {"10", '/', 0, "10.0.0.0", 8, ""},
        {"192.168.1", '/', 0, "192.168.1.0", 24, ""},
        {"1.2.3.4", '/', 0, "1.2.3.4", 32, ""},
        {"10.0.0.0/8", '/', 0, "10.0.0.0", 32, "8"},
        {"10/8", '/', 0, "10.0.0.0", 8, "8"},
        {"10.0.0.0/", '/', -1, nullptr, 0, nullptr},
        {"/8", '/', -1, nullptr, 0, nullptr},
        {"300.1.1.1", '/', -1, nullptr, 0, nullptr},
        {"1.2.3.4.5", '/', -1, nullptr, 0, nullptr},
        {"1.2.x", '/', -1, nullptr, 0, nullptr},
        {"255.255.0.0", '\0', 0, "255.255.0.0", 32, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        const char *pos = r.text;
        // The value 7 is a marker: if it is still there after a failure, the scanner left the
        // caller's address alone.
        uint32_t addr = 7;
        int bits = 7;
        ASSERT_EQ(read_ipv4_text(&pos, r.term, &addr, &bits), r.ok);
        if (r.ok == -1) {
            EXPECT_EQ(addr, 7u);
            EXPECT_EQ(pos, r.text);
            continue;
        }
        EXPECT_EQ(addr, ip(r.addr));
        EXPECT_EQ(bits, r.bits);
        EXPECT_STREQ(pos, r.rest);
    }
}

TEST(IpRuleValue, MasksAndFailures)
{
    struct row {
        const char *text;
        int ok;
        const char *addr;
        const char *mask;
    };
    const row rows[] = {
        {"10.0.0.0/8", 0, "10.0.0.0", "255.0.0.0"},
        {"10.0.0.0/255.0.0.0", 0, "10.0.0.0", "255.0.0.0"},
        {"10.0.0.0/255.0.255.0", 0, "10.0.0.0", "255.0.255.0"}, // not contiguous: as given
        {"192.168.1", 0, "192.168.1.0", "255.255.255.0"},
        {"1.2.3.4", 0, "1.2.3.4", "255.255.255.255"},
        {"0/0", 0, "0.0.0.0", "0.0.0.0"},
        {"1.2.3.4/32", 0, "1.2.3.4", "255.255.255.255"},
        {"10.0.0.0/33", -1, "10.0.0.0", nullptr},
        {"10.0.0.0/255.0", -1, "10.0.0.0", nullptr},
        {"10.0.0.0/8x", -1, "10.0.0.0", nullptr},
        {"10.0.0.0/x", -1, "10.0.0.0", nullptr},
        {"300.1.1.1", -1, "0.0.0.0", nullptr},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        uint32_t addr = 7, mask = 7;
        ASSERT_EQ(read_ip_rule_value(r.text, &addr, &mask), r.ok);
        // Checked for failures too. An address that was scanned before the mask went wrong is
        // still stored, and an unreadable address is stored as 0 in place of the marker 7.
        EXPECT_EQ(addr, ip(r.addr));
        if (r.mask) {
            EXPECT_EQ(mask, ip(r.mask));
        }
    }
}

TEST_F(Conf, IpRuleDecisions)
{
    struct row {
        const char *conf;
        const char *client;
        bool allowed;
    };
    const row rows[] = {
        {"", "1.2.3.4", true},
        {"", "0.0.0.0", true},
        {"A:0/0\nD:*\n", "8.8.8.8", true},
        {"D:*\nA:192.168.1.0/24\n", "192.168.1.77", true},
        {"D:*\nA:192.168.1.0/24\n", "192.168.2.1", false},
        {"A:10.0.0.0/8\nD:10.1.2.3\n", "10.1.2.3", false},
        {"A:10.0.0.0/8\nD:10.1.2.3\n", "10.9.9.9", true},
        {"A:10.0.0.0/8\nD:10.1.2.3\n", "11.0.0.1", true},
        {"A:10.0.0.0/8\nD:10.1.2.3\ndeny:*\n", "11.0.0.1", false},
        {"D:*\nA:10.1.2.3/8\n", "10.1.2.3", false}, // address has bits outside the mask
        {"D:300.1.1.1\n", "127.0.0.1", false},
        {"D:*\nA:10.0.0.0/255.0.0.0\n", "10.200.0.1", true},
        {"A:10.0.0.0/33\n", "10.0.0.0", true},        // a deny rule that matches nobody
        {"A:0/33\n", "10.0.0.0", false},              // ... or everyone, at address 0
        {"D:*\nA:10.0.0.0/255.0\n", "10.0.0.0", false},
        {"Deny:*\nA:1.2.3.4\n", "1.2.3.5", false},
        {"d:*\n", "1.2.3.5", false},
        {"A:*\n", "1.2.3.5", true}, // an allow line with the star does nothing
        {"# D:*\nA : 1 . 2 . 3 . 4   # comment\nD:*\n", "1.2.3.4", true},
        {"A:1.2.3.4\nA:1.2.3.4:\n", "1.2.3.4", false}, // a scan failure denies everyone
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.conf) + " / " + r.client);
        load(r.conf);
        EXPECT_EQ(allows(r.client), r.allowed);
    }
}

// A deny rule goes to the front of the list and an allow rule to its end. The four lines build A1,
// then D2 A1, then D2 A1 A3, and finally D4 D2 A1 A3.
TEST_F(Conf, RuleOrderDenyFirstReversedAllowInFileOrder)
{
    load("A:1.0.0.0/8\nD:2.0.0.0/8\nA:3.0.0.0/8\nD:4.0.0.0/8\n");
    std::vector<std::pair<int, uint32_t>> got;
    for (const ip_rule *r = server->ip_rules; r; r = r->next)
        got.emplace_back(r->kind, r->address);
    std::vector<std::pair<int, uint32_t>> want = {
        {'D', ip("4.0.0.0")}, {'D', ip("2.0.0.0")}, {'A', ip("1.0.0.0")}, {'A', ip("3.0.0.0")}};
    EXPECT_EQ(got, want);
}

// Blanks are dropped even inside a name, so "bo b" becomes bob. Keys are cleaned before they are
// sorted by length, and among keys of equal length the later line comes first: /a/b/c and the two
// /short lines all have six characters and appear in reverse file order. A key that climbs above
// the root becomes "/", whereas clean_request_path refuses such a path.
TEST_F(Conf, ProtectionsNormalisedAndLongestFirst)
{
    load("/adm : bo b : pa ss word # the admins\n"
         "/a/./b//c/:x:y\n"
         "/a/../q:q:q\n"
         "/..:root:r\n"
         "/short:1:1\n"
         "/short:2:2\n"
         "noslash:n:n\n"
         ":every:one\n");
    EXPECT_EQ(keys(server->protections),
              (std::vector<std::string>{"noslash=n:n", "/short=2:2", "/short=1:1",
                                        "/a/b/c=x:y", "/adm=bob:password", "/q=q:q",
                                        "/=root:r", "=every:one"}));
}

// New entries go to the front, so a walk from the head meets php5 before php4.
TEST_F(Conf, InterpretersLastLineWins)
{
    load("*.php:/usr/bin/php4\n*.php:/usr/bin/php5\n*.pl:/usr/bin/perl\n");
    ASSERT_NE(server->interpreters, nullptr);
    EXPECT_EQ(keys(server->interpreters),
              (std::vector<std::string>{"*.pl=/usr/bin/perl", "*.php=/usr/bin/php5",
                                        "*.php=/usr/bin/php4"}));
}

TEST_F(Conf, LongLineIsReadAsTwoLines)
{
    // 159 characters of the first read end inside a comment; the rest is a rule.
    std::string line = "#" + std::string(158, 'x') + "D:*";
    load(line + "\n");
    // Read as one line, the D:* would be part of the comment and the flag would stay 0.
    EXPECT_EQ(server->deny_by_default, 1);
}

// The file's keys are cleaned and then placed below the directory: /private/../inner becomes
// /docs/inner, and "/" becomes /docs. Protections and interpreters join those of the main file.
TEST_F(Conf, PerDirectoryFileAddsPrefixedProtections)
{
    load("/adm:a:b\n*.cgi:/bin/sh\n");
    ASSERT_EQ(mkdir((dir + "/docs").c_str(), 0755), 0);
    write_file(dir + "/docs/httpd.conf", "/:d:e\n/private/../inner:i:j\nD:*\n*.pl:/bin/perl\n");
    load_httpd_conf("docs", conf_mode::per_dir);
    EXPECT_EQ(keys(server->protections),
              (std::vector<std::string>{"/docs/inner=i:j", "/docs=d:e", "/adm=a:b"}));
    EXPECT_EQ(keys(server->interpreters),
              (std::vector<std::string>{"*.pl=/bin/perl", "*.cgi=/bin/sh"}));
    EXPECT_EQ(server->deny_by_default, 1);

    // A directory without a file leaves no IP rules and no deny-by-default.
    ASSERT_EQ(mkdir((dir + "/empty").c_str(), 0755), 0);
    load_httpd_conf("empty", conf_mode::per_dir);
    EXPECT_EQ(server->ip_rules, nullptr);
    EXPECT_EQ(server->deny_by_default, 0);
    // Protections gathered earlier outlast a directory without a file; only the address rules and
    // the default start afresh.
    EXPECT_EQ(keys(server->protections).size(), 3u);
}

// A reload replaces the lists instead of adding to them, so /x and the earlier deny default are
// gone. They may be dropped only once a file has proved readable, or a failed reload would leave
// the server without its protections.
TEST_F(Conf, ReloadFallsBackToHomeFileThenKeepsTheLists)
{
    load("D:*\n/x:a:b\n");
    // The -c file has gone: a reload takes httpd.conf of the working directory.
    ASSERT_EQ(unlink((dir + "/main.conf").c_str()), 0);
    write_file(dir + "/httpd.conf", "*.sh:/bin/sh\nD:10.0.0.1\n/y:c:d\n");
    load_httpd_conf("/etc", conf_mode::reload);
    EXPECT_EQ(server->deny_by_default, 0);
    EXPECT_EQ(keys(server->protections), (std::vector<std::string>{"/y=c:d"}));
    EXPECT_EQ(keys(server->interpreters), (std::vector<std::string>{"*.sh=/bin/sh"}));

    // Neither can be read (gone, or a directory): the lists stay as they were.
    ASSERT_EQ(unlink((dir + "/httpd.conf").c_str()), 0);
    // In the second pass main.conf is a directory, which can be opened for reading but fails at
    // the first read. A successful open is therefore not enough to give up the old lists.
    for (bool as_dir : {false, true}) {
        SCOPED_TRACE(as_dir);
        if (as_dir) {
            ASSERT_EQ(mkdir((dir + "/main.conf").c_str(), 0755), 0);
        }
        load_httpd_conf("/etc", conf_mode::reload);
        EXPECT_EQ(keys(server->protections), (std::vector<std::string>{"/y=c:d"}));
        EXPECT_EQ(keys(server->interpreters), (std::vector<std::string>{"*.sh=/bin/sh"}));
        ASSERT_NE(server->ip_rules, nullptr);
        EXPECT_EQ(server->ip_rules->address, ip("10.0.0.1"));
    }
}

// No file in the directory is normal and returns 0, while one that exists but cannot be read
// returns -1, so the caller can tell the two apart. A directory in the file's place fails to read
// even for root, which permission bits would not ensure.
TEST_F(Conf, UnreadableDirectoryFileRefuses)
{
    ASSERT_EQ(mkdir((dir + "/empty").c_str(), 0755), 0);
    EXPECT_EQ(load_httpd_conf("empty", conf_mode::per_dir), 0);
    ASSERT_EQ(mkdir((dir + "/odd").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/odd/httpd.conf").c_str(), 0755), 0);
    EXPECT_EQ(load_httpd_conf("odd", conf_mode::per_dir), -1);
}

TEST_F(Conf, UnreadableFileAtFirstLoadIsFatal)
{
    std::string missing = dir + "/missing.conf";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 2);
        current_applet = "httpd";
        server->config_file = missing.c_str();
        load_httpd_conf("/etc", conf_mode::initial);
        // Reached only if the load returns; 99 cannot be mistaken for the expected status 1, and
        // _exit keeps the child out of the test program's exit handlers.
        _exit(99);
    }
    // The parent's copy of the write end must be closed, or the read loop would never see the end
    // of the pipe.
    close(fds[1]);
    std::string err;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        err.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int st = 0;
    // Waiting comes after the pipe is drained, so a child with much to write could not block while
    // the parent waits for it.
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_EQ(err, "httpd: " + missing + ": No such file or directory\n");
}

} // namespace
