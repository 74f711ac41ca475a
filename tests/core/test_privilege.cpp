// The privilege rules on the real code: a child enters a fixture /etc, takes the
// ids of a user who started a set-user-id root executable (real ids the user's,
// effective and saved user id 0), loads the rules and runs the check; the report
// holds the ids it ends with.
#include <gtest/gtest.h>

#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/core.h"
#include "lib/runtime.h"
#include "tests/support/nsfix.h"

namespace {

// A test writes multibin.conf with rules(), beside the account tables SetUp has put in place, and
// then names an applet and an invoker to expect_runs or expect_refused. Both go through check(),
// which changes ids, loads the rules and runs the check inside nsfix::run, so the test process
// keeps its own root ids for the next case. Exit status, error text and reported ids come back
// together and are compared in full. A rule file stays in force until the test replaces or removes
// it.
constexpr const char *passwd =
    "root:x:0:0:root:/root:/bin/sh\n"
    "www:x:33:33:www:/var/www:/bin/sh\n"
    "alice:x:1000:1000::/home/alice:/bin/sh\n"
    "bob:x:1001:1001::/home/bob:/bin/sh\n"
    "ones:x:4294967295:4294967295::/:/bin/sh\n";
// "ghost" has no passwd entry, so a member list can hold a name that resolves to no user. alice
// belongs to staff through this list alone, her own group being 1000, which separates the list
// lookup from the real group id.
constexpr const char *group =
    "root:x:0:\n"
    "www:x:33:\n"
    "staff:x:50:ghost,alice\n"
    "alice:x:1000:\n"
    "bob:x:1001:\n"
    "onesgrp:x:4294967295:alice\n";

// The flag affects the effective and saved user ids; the three group ids are gid either way.
struct invoker {
    uid_t uid;
    gid_t gid;
    bool setuid_root;  // started from a set-user-id root executable
};
// The two alice invokers differ in the flag alone, so a different outcome for the same applet
// comes from the effective user id.
constexpr invoker alice_suid{1000, 1000, true};
constexpr invoker alice_plain{1000, 1000, false};
constexpr invoker bob_suid{1001, 1001, true};
constexpr invoker root_user{0, 0, false};

// ids as "ruid/euid/suid rgid/egid/sgid".
std::string current_ids()
{
    // All three ids are read because a saved id of 0 would let the process take root back, which
    // the effective id alone would not show.
    uid_t r, e, s;
    gid_t gr, ge, gs;
    getresuid(&r, &e, &s);
    getresgid(&gr, &ge, &gs);
    return std::to_string(r) + "/" + std::to_string(e) + "/" + std::to_string(s) + " " +
           std::to_string(gr) + "/" + std::to_string(ge) + "/" + std::to_string(gs);
}

child::result check(const nsfix::etc_dir &etc, const char *applet, invoker who)
{
    return nsfix::run(etc, [=] {
        // Supplementary groups are dropped while the process still has the right to do so; groups
        // inherited from the test runner could otherwise affect group access.
        setgroups(0, nullptr);
        // alice_suid becomes 1000/0/0 here and alice_plain 1000/1000/1000.
        uid_t euid = who.setuid_root ? 0 : who.uid;
        // Group ids go first: once the user ids are unprivileged, setresgid could no longer set
        // them.
        if (setresgid(who.gid, who.gid, who.gid) || setresuid(who.uid, euid, euid)) {
            child::report("cannot take the invoker's ids");
            return;
        }
        // The row is used without a null check, so callers must name an applet that is in the
        // table.
        const applet_entry *row = find_applet(applet);
        current_applet = row->name;
        load_privilege_rules();
        check_privileges(row);
        // This is reached when the check lets the applet run. A refusal is expected to end the
        // child with status 1 first, which is why expect_refused wants an empty report.
        child::report("%s", current_ids().c_str());
    });
}

// The framework builds a new fixture object for each test, so a test starts with its own directory
// and no multibin.conf.
struct PrivilegeTest : ::testing::Test {
    nsfix::etc_dir etc;

    void SetUp() override
    {
        NSFIX_REQUIRE_ROOT();
        etc.write("passwd", passwd);
        etc.write("group", group);
    }

    // The defaults describe a file the loader accepts; the trust test passes other modes and
    // owners.
    void rules(const std::string &text, mode_t mode = 0644, uid_t owner = 0)
    {
        etc.write("multibin.conf", text, mode, owner);
    }

    void expect_runs(const char *applet, invoker who, const std::string &ids,
                     const std::string &err = "")
    {
        SCOPED_TRACE(std::string(applet) + " by " + std::to_string(who.uid));
        child::result r = check(etc, applet, who);
        // The error text is compared even on success, so an unexpected parse message fails the
        // case although the ids are right.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.report, ids);
    }

    void expect_refused(const char *applet, invoker who, const std::string &message)
    {
        SCOPED_TRACE(std::string(applet) + " by " + std::to_string(who.uid));
        child::result r = check(etc, applet, who);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string(applet) + ": " + message + "\n");
        EXPECT_EQ(r.report, "");
    }
};

// The first string is the state with root kept as started; the second has root gone from the saved
// id too.
constexpr const char *unchanged_suid = "1000/0/0 1000/1000/1000";
constexpr const char *real_only = "1000/1000/1000 1000/1000/1000";

TEST_F(PrivilegeTest, WithoutFileThePrivilegeByteDecides)
{
    expect_runs("login", alice_suid, unchanged_suid);
    expect_refused("login", alice_plain, "applet requires root privileges!");
    expect_runs("httpd", alice_suid, real_only);
    expect_runs("telnetd", alice_suid, real_only);
    expect_runs("telnetd", alice_plain, real_only);
}

// Reading the file would print a parse error, and expect_runs wants empty error text, so this also
// shows that the file was not read.
TEST_F(PrivilegeTest, RootIsNeverRestrictedAndNeverReadsTheFile)
{
    // A denying rule after a parse error: root sees neither.
    rules("[SUID]\nlogin = --- root.0\nbad line\n");
    expect_runs("login", root_user, "0/0/0 0/0/0");
    expect_runs("httpd", root_user, "0/0/0 0/0/0");
}

TEST_F(PrivilegeTest, SetUserAndGroupIds)
{
    rules("[SUID]\nlogin = ssx root.0\nhttpd = sSx www.www\ntelnetd = Ssx 33.33\n");
    // The real ids stay the invoker's.
    expect_runs("login", alice_suid, "1000/0/0 1000/0/0");
    // 'S' in the group position is set-group-id without group execute: no switch.
    expect_runs("httpd", alice_suid, "1000/33/33 1000/1000/1000");
    // bob is neither user 33 nor in group 33, so the final x admits him. 'S' in the user position
    // still switches the user id, and the lower-case 's' switches the group.
    expect_runs("telnetd", bob_suid, "1001/33/33 1001/33/33");
}

TEST_F(PrivilegeTest, WithoutSetIdBitsTheRealIdsAreKept)
{
    rules("[SUID]\nhttpd = xxx root.0\n");
    expect_runs("httpd", alice_suid, real_only);
}

TEST_F(PrivilegeTest, ExecuteBitByOwnerGroupOther)
{
    // alice owns it: only the user bit counts, though other may run it.
    rules("[SUID]\nhttpd = --x alice.0\nlogin = x-- alice.0\n");
    expect_refused("httpd", alice_suid, "you have no permission to run this applet!");
    expect_runs("login", alice_suid, real_only);
    expect_refused("login", bob_suid, "you have no permission to run this applet!");
    expect_runs("httpd", bob_suid, "1001/1001/1001 1001/1001/1001");

    // The group bit for a member listed in the group, or for the real group id.
    rules("[SUID]\nhttpd = -x- root.staff\ntelnetd = -x- root.1001\n");
    // alice's real group is 1000, so staff (50) admits her through its member list; bob's real
    // group 1001 matches the telnetd rule directly.
    expect_runs("httpd", alice_suid, real_only);
    expect_refused("httpd", bob_suid, "you have no permission to run this applet!");
    expect_runs("telnetd", bob_suid, "1001/1001/1001 1001/1001/1001");
    expect_refused("telnetd", alice_suid, "you have no permission to run this applet!");
}

// Both orders are tried, so neither "deny wins" nor "allow wins" could pass.
TEST_F(PrivilegeTest, TheLaterOfTwoRulesWins)
{
    rules("[SUID]\nlogin = --- root.0\nlogin = ssx root.0\n");
    expect_runs("login", alice_suid, "1000/0/0 1000/0/0");
    rules("[SUID]\nlogin = ssx root.0\nlogin = --- root.0\n");
    expect_refused("login", alice_suid, "you have no permission to run this applet!");
}

TEST_F(PrivilegeTest, AnAppletWithoutRuleRunsWithRealIds)
{
    // login's privilege byte no longer applies once the file is in force.
    rules("[SUID]\nhttpd = ssx root.0\n");
    expect_runs("login", alice_suid, real_only);
    // The same invoker is refused when there is no file; here she runs, with nothing but her own
    // ids.
    expect_runs("login", alice_plain, real_only);
}

TEST_F(PrivilegeTest, UntrustedFileIsIgnored)
{
    const std::string deny = "[SUID]\nlogin = --- root.0\n";
    // The modes add group write, other write and both; the owners are two users other than root.
    // One such property is enough to have the file ignored.
    struct {
        mode_t mode;
        uid_t owner;
    } untrusted[] = {{0664, 0}, {0646, 0}, {0666, 0}, {0644, 1000}, {0644, 65534}};
    for (auto u : untrusted) {
        // The mode is printed in decimal: 0664 shows as 436.
        SCOPED_TRACE(std::to_string(u.mode) + " owner " + std::to_string(u.owner));
        rules(deny, u.mode, u.owner);
        // Had the denying rule counted, this would be a refusal. The plain invoker's message below
        // is likewise the privilege byte's, not the rule's.
        expect_runs("login", alice_suid, unchanged_suid);
        expect_refused("login", alice_plain, "applet requires root privileges!");
    }
    // Not a regular file.
    unlink((etc.path + "/multibin.conf").c_str());
    mkdir((etc.path + "/multibin.conf").c_str(), 0755);
    expect_runs("login", alice_suid, unchanged_suid);
    // The directory must go before a regular file can be written under the same name.
    rmdir((etc.path + "/multibin.conf").c_str());
    // Read-only for root, owned by root: trusted.
    rules(deny, 0400);
    expect_refused("login", alice_suid, "you have no permission to run this applet!");
}

TEST_F(PrivilegeTest, LayoutOfAcceptedFiles)
{
    // Foreign sections may hold garbage, and so may a line for an unknown applet. Section names
    // match in any case and with inner blanks. The long comment is 2 + 252 = 254 characters, the
    // longest accepted; the error table has 255. The last line ends without a newline.
    rules("# privileges\n"
          "\n"
          "   \t\n"
          "[other]\n"
          "login = --- root.0\n"
          "anything at all [ = \n"
          "[  suid ]   # comment\n"
          "  login=  ssx \t root.root   # comment\n"
          "nosuch = garbage\n"
          "nosuch = ssx root.0\n"
          "# " + std::string(252, 'c') + "\n"
          "[elsewhere]\n"
          "httpd = garbage\n"
          "[SuId]\n"
          "telnetd = ssx www.staff");
    expect_runs("login", alice_suid, "1000/0/0 1000/0/0");
    // alice is in staff, so the group 's' gives her execute as well as the switch to group 50.
    expect_runs("telnetd", alice_suid, "1000/33/33 1000/50/50");
    expect_runs("httpd", alice_suid, real_only);
}

struct error_case {
    std::string text;
    int line;
    const char *reason;
};

TEST_F(PrivilegeTest, ParseErrorsLeaveRealIdsForEveryApplet)
{
    // Line numbers start at 1 and count comments and blank lines. The first case has a valid login
    // rule before the bad line: kept, it would give 1000/0/0, so a late error must discard rules
    // already read.
    const std::vector<error_case> cases = {
        {"[SUID]\nlogin = ssx root.0\nbogus line\n", 3, "keyword"},
        {"login = ssx root.0\n", 1, "keyword outside section"},
        {"# c\n\nlogin = ssx root.0\n[SUID]\n", 3, "keyword outside section"},
        {"[SUID\n", 1, "section header"},
        {"[SUID] x\n", 1, "section header"},
        {"[SUID]]\n", 1, "section header"},
        {"[ ]\n", 1, "section header"},
        {"[]\n", 1, "section header"},
        {"[SUID]\n = ssx root.0\n", 2, "keyword"},
        {"[SUID]\nlogin\n", 2, "keyword"},
        {"[SUID]\nlogin = ss\n", 2, "mode"},
        {"[SUID]\nlogin =\n", 2, "mode"},
        {"[SUID]\nlogin = sSS root.0\n", 2, "mode"},
        {"[SUID]\nlogin = Tsx root.0\n", 2, "mode"},
        {"[SUID]\nlogin = s x root.0\n", 2, "mode"},
        {"[SUID]\nlogin = ssxroot.0\n", 2, "<uid>.<gid>"},
        {"[SUID]\nlogin = ssx root\n", 2, "<uid>.<gid>"},
        {"[SUID]\nlogin = ssx\n", 2, "<uid>.<gid>"},
        {"[SUID]\nlogin = ssx nosuch.0\n", 2, "user"},
        {"[SUID]\nlogin = ssx .0\n", 2, "user"},
        {"[SUID]\nlogin = ssx -1.0\n", 2, "user"},
        // All ones is "leave unchanged" to setresuid/setresgid: the effective ids
        // would stay root's.
        {"[SUID]\nlogin = ssx 4294967295.0\n", 2, "user"},
        {"[SUID]\nlogin = ssx ones.0\n", 2, "user"},
        {"[SUID]\nlogin = ssx root.4294967295\n", 2, "group"},
        {"[SUID]\nlogin = ssx root.onesgrp\n", 2, "group"},
        {"[SUID]\nlogin = ssx root.nosuch\n", 2, "group"},
        {"[SUID]\nlogin = ssx 0.0x\n", 2, "group"},
        {"[SUID]\nlogin = ssx 0.\n", 2, "group"},
        {"[SUID]\n# " + std::string(253, 'c') + "\n", 2, "line too long"},
        {"[SUID]\nhttpd = ssx root.0\n" + std::string(300, ' ') + "\n", 3, "line too long"},
    };
    for (const error_case &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        rules(c.text);
        std::string err = "Parse error in /etc/multibin.conf, line " + std::to_string(c.line) +
                          ": " + c.reason + "\n";
        expect_runs("login", alice_suid, real_only, err);
        // Without a file this invoker would be refused, so a broken file is not treated like an
        // absent one.
        expect_runs("login", alice_plain, real_only, err);
    }
}

TEST_F(PrivilegeTest, ReadErrorIsAParseError)
{
    // A root-owned regular file whose first read fails: the process's memory
    // file, read at offset 0, where nothing is mapped.
    rules("placeholder");
    std::string conf = etc.path + "/multibin.conf";
    child::result r = nsfix::run(etc, [&] {
        // The mount has to come before the id change and before the rules are loaded, since it
        // needs root and must be what the loader opens.
        if (mount("/proc/self/mem", "/etc/multibin.conf", nullptr, MS_BIND, nullptr) != 0) {
            child::report("bind failed");
            return;
        }
        setgroups(0, nullptr);
        // A failure leaves the report empty, which the comparison with real_only catches.
        if (setresgid(1000, 1000, 1000) || setresuid(1000, 0, 0))
            return;
        const applet_entry *row = find_applet("login");
        current_applet = row->name;
        load_privilege_rules();
        check_privileges(row);
        child::report("%s", current_ids().c_str());
    });
    EXPECT_EQ(r.status, 0);
    // The read fails before a line is complete, so the count is still 0.
    EXPECT_EQ(r.err, "Parse error in /etc/multibin.conf, line 0: reading\n");
    EXPECT_EQ(r.report, real_only);
}

TEST_F(PrivilegeTest, UserInGroupReadsTheMemberList)
{
    child::result r = nsfix::run(etc, [] {
        // In order: alice listed in staff, bob not listed, alice's own group with an empty list, a
        // group that does not exist, and root, who gets no special treatment.
        child::report("%d %d %d %d %d", user_in_group(1000, 50), user_in_group(1001, 50),
                      user_in_group(1000, 1000), user_in_group(1000, 4242),
                      user_in_group(0, 50));
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // The primary group is not consulted; the member "ghost" is no user.
    EXPECT_EQ(r.report, "1 0 0 0 0");
}

TEST(TrimRange, Table)
{
    struct {
        const char *text;
        // The end is exclusive. For " a b =x" and 5 the range is " a b ", so a NUL lands on index
        // 4 and the inner blank stays; for "key=" and 3 it replaces the '='.
        size_t end;
        const char *expect;
        const char *rest;  // the text from the start as left behind
    } cases[] = {
        {"  abc  ", 7, "abc", "  abc"},
        {"abc", 3, "abc", "abc"},
        {" \t\n ", 4, "", ""},
        {"", 0, "", ""},
        {" a b =x", 5, "a b", " a b"},
        {"key=", 3, "key", "key"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        // trim_range writes its terminator into the text, so it gets a writable copy instead of
        // the literal.
        std::string buf = c.text;
        char *start = buf.data();
        char *first = trim_range(start, start + c.end);
        EXPECT_STREQ(first, c.expect);
        // Leading blanks are skipped by the returned pointer, not moved; an all-blank range is cut
        // at its start.
        EXPECT_STREQ(start, c.rest);
    }
}

} // namespace
