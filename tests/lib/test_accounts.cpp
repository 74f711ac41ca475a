// The account database and user[:group] texts, run on the real code in
// a child whose /etc is a fixture directory.
#include <gtest/gtest.h>

#include <cstring>
#include <grp.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/runtime.h"
#include "tests/support/nsfix.h"

namespace {

// A failed lookup becomes the word "none", so hits and misses can be compared as plain text. The
// ids print as unsigned decimals, which is how a gid of -2 shows up as 4294967294.
std::string user_text(const user_entry *u)
{
    if (!u)
        return "none";
    return std::string(u->name) + "|" + u->password + "|" + std::to_string(u->uid) + "|" +
           std::to_string(u->gid) + "|" + u->gecos + "|" + u->home + "|" + u->shell;
}

std::string group_text(const group_entry *g)
{
    if (!g)
        return "none";
    // The brackets make spaces inside or after a member visible: "al ice,bob " comes out as <al
    // ice><bob >. A group without members ends in "|" and so stays distinct from "none".
    std::string s = std::string(g->name) + "|" + g->password + "|" + std::to_string(g->gid) + "|";
    // The member array has no count; a null pointer ends it.
    for (char **m = g->members; *m; m++)
        s += std::string("<") + *m + ">";
    return s;
}

// A group line "NAM:x:GID:a,a,...,a" with count members.
std::string members_line(const std::string &head, size_t count)
{
    // The text grows by 2 * count - 1 characters: a count of 3 adds "a,a,a". largest_fitting
    // relies on this one-letter form.
    std::string s = head;
    for (size_t i = 0; i < count; i++)
        s += i ? ",a" : "a";
    return s;
}

// The largest member count whose array still fits in the line buffer after a
// 9-character head, on this platform's pointer size.
size_t largest_fitting(size_t head_len)
{
    // Returns the first k for which k + 1 members no longer fit. That k = 1 fits is taken for
    // granted, not checked.
    size_t k = 1;
    for (;; k++) {
        // With a head of 9 and k = 1 this is 9 + 4 - 1 + 1 = 13: the head, two letters, one comma
        // and the NUL.
        size_t end = head_len + 2 * (k + 1) - 1 + 1;  // text of k+1 members and its NUL
        // The pointers must be aligned, so the array starts at the next multiple of the pointer
        // alignment: 13 becomes 16 where that is 8.
        size_t start = (end + alignof(char *) - 1) / alignof(char *) * alignof(char *);
        // An array for k + 1 members needs k + 2 slots, the last for the closing null. In the
        // example with 8-byte pointers it ends at 16 + 3 * 8 = 40.
        if (start + (k + 2) * sizeof(char *) > DB_LINE_SIZE)
            return k;
    }
}

// Writes one passwd and one group file for the tests below. Many lines are there to be refused,
// and several tests depend on the same line, so a changed id or member can alter expectations far
// from here.
struct AccountsTest : ::testing::Test {
    nsfix::etc_dir etc;
    // The 9 is the length of "fit:x:19:" and of "nof:x:20:" in the group file; renaming or
    // renumbering those groups must keep it true.
    size_t fit = largest_fitting(9);

    void SetUp() override
    {
        NSFIX_REQUIRE();
        // Together with its 16-character head and 10-character tail this gives a line of 296
        // characters, well past the limit. The afterlong line behind it shows that reading picks
        // up again at the next real line start.
        std::string long_gecos(300 - 30, 'g');
        // 254 characters before the newline is the longest line taken.
        std::string edge_254 = "edge:x:1007:100:" + std::string(254 - 16 - 3, 'e') + ":/:";
        // One character more than edge_254: 16 for the head, 236 letters and 3 for the tail. The
        // two lines sit on either side of the length limit.
        std::string edge_255 = "over:x:1008:100:" + std::string(255 - 16 - 3, 'e') + ":/:";
        // The head lengths above are counted by hand, so these checks stop the test if an edited
        // name or id moves a line off the boundary.
        ASSERT_EQ(edge_254.size(), 254u);
        ASSERT_EQ(edge_255.size(), 255u);
        // Order matters here: www appears twice, so a lookup by name must give the first, uid 33,
        // while the second is reached by uid 9999. The last line has no newline and must still be
        // found. Negative ids wrap at 32 bits: -5 reads as 4294967291 and -4294967295 as 1.
        etc.write("passwd",
                  // An id past 32 bits must not wrap around to 0: it reads as all
                  // ones, which setresuid takes as "unchanged", so the line is skipped
                  // like every line whose uid or gid is all ones.
                  "big:x:4294967296:4294967297::/:/bin/sh\n"
                  "ones:x:4294967295:100::/:/bin/sh\n"
                  "onesgid:x:1050:4294967295::/:/bin/sh\n"
                  "minus:x:-1:100::/:/bin/sh\n"
                  "below:x:4294967294:4294967294::/:/bin/sh\n"
                  "root:x:0:0:root:/root:/bin/sh\n"
                  "daemon:*:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
                  "www:x:33:33:www-data:/var/www:/bin/sh\n"
                  "colon:x:1001:100:Colon User:/home/colon:/bin/sh -c:x\n"
                  "six:x:1002:100:only six:/home/six\n"
                  "emptyuid:x::100:x:/home/e:/bin/sh\n"
                  "uidjunk:x:12a:100:x:/home/j:/bin/sh\n"
                  "gidjunk:x:12:100x:x:/home/j:/bin/sh\n"
                  "spacegid:x:13: 100:x:/home/j:/bin/sh\n"
                  "# comment:x:1003:100::/:/bin/sh\n"
                  " indented:x:1004:100::/:/bin/sh\n"
                  "long:x:1005:100:" + long_gecos + ":/:/bin/sh\n"
                  "afterlong:x:1006:100::/home/afterlong:/bin/sh\n" +
                  edge_254 + "\n" + edge_255 + "\n" +
                  "\n"
                  "www:x:9999:9999:duplicate:/:/bin/sh\n"
                  "sign:x: +77:-2::/:\n"
                  // Negative ids read as the 32-bit target's strtoul reads them.
                  "neg:x:-5:-4294967295::/:\n"
                  "alice:x:1000:1000:Alice:/home/alice:/bin/sh\n"
                  "carol:x:1020:1020::/home/carol:/bin/sh\n"
                  "dave:x:1030:1030::/home/dave:/bin/sh\n"
                  "12ab:x:1234:1235::/:/bin/sh\n"
                  "last:x:1040:1040::/:/bin/nolf");
        // An empty member at the start, middle or end of the list, or a member with a leading
        // space, makes the whole line invalid, while spaces inside or after a name are kept. alice
        // is in many of the refused lines, so her supplementary groups also show that those lines
        // add nothing.
        std::string groups =
            "root:x:0:\n"
            "wheel:x:10:alice,bob\n"
            "empty:x:11:\n"
            "dbl:x:12:alice,,bob\n"
            "trail:x:13:alice,\n"
            "blank:x:14: alice\n"
            "lead:x:15:,alice\n"
            "spaceafter:x:16:alice, bob\n"
            "inner:x:17:al ice,bob \n"
            "nogid:x::alice\n"
            "onesgrp:x:4294967295:alice\n"
            "minusgrp:x:-1:alice\n" +
            members_line("fit:x:19:", fit) + "\n" +
            members_line("nof:x:20:", fit + 1) + "\n" +
            "users:x:100:carol\n"
            "carolp:x:1020:carol\n";
        // Adds c0 to c8 with gids 2000 to 2008. With users they make ten groups for carol, and the
        // member dave2 shows that looking for dave does not match on a prefix.
        for (int i = 0; i < 9; i++)
            groups += "c" + std::to_string(i) + ":x:" + std::to_string(2000 + i) + ":dave2,carol\n";
        etc.write("group", groups);
    }
};

TEST_F(AccountsTest, UserLines)
{
    // The lookups run in the child, where the fixture is /etc, and their results come back as one
    // text that the parent compares.
    child::result r = nsfix::run(etc, [] {
        // The cut at 60 characters keeps the long edge line short: its 16-character head is
        // followed by 44 of its 235 letters. The other users found here fit whole.
        for (const char *name : {"root", "daemon", "colon", "six", "emptyuid", "uidjunk",
                                 "gidjunk", "spacegid", "#", "# comment", "indented", " indented", "long",
                                 "afterlong", "www", "sign", "neg", "last", "Root", "big", "ones",
                                 "onesgid", "minus", "below", "edge", "over"})
            child::report("%s=%s\n", name, user_text(user_by_name(name)).substr(0, 60).c_str());
        // An id lookup must skip the same lines as a name lookup: 1005 belongs to the overlong
        // line, and 4294967295 finds nothing although several lines have that uid. The cut at 40
        // is exactly the length of the below entry.
        for (uint32_t id : {0u, 33u, 1005u, 9999u, 77u, 4294967295u, 4294967294u, 4242u})
            child::report("%u=%s\n", id, user_text(user_by_id(id)).substr(0, 40).c_str());
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // The shell is everything after the sixth colon, so further colons stay in it, as in "/bin/sh
    // -c:x". With only five colons, as in six, the line is refused; an empty shell, as in sign, is
    // accepted.
    EXPECT_EQ(r.report,
              "root=root|x|0|0|root|/root|/bin/sh\n"
              "daemon=daemon|*|1|1|daemon|/usr/sbin|/usr/sbin/nologin\n"
              "colon=colon|x|1001|100|Colon User|/home/colon|/bin/sh -c:x\n"
              "six=none\n"
              "emptyuid=none\n"
              "uidjunk=none\n"
              "gidjunk=none\n"
              "spacegid=spacegid|x|13|100|x|/home/j|/bin/sh\n"
              "#=none\n"
              "# comment=none\n"
              "indented=none\n"
              " indented=none\n"
              "long=none\n"
              "afterlong=afterlong|x|1006|100||/home/afterlong|/bin/sh\n"
              "www=www|x|33|33|www-data|/var/www|/bin/sh\n"
              "sign=sign|x|77|4294967294||/|\n"
              "neg=neg|x|4294967291|1||/|\n"
              "last=last|x|1040|1040||/|/bin/nolf\n"
              "Root=none\n"
              "big=none\n"
              "ones=none\n"
              "onesgid=none\n"
              "minus=none\n"
              "below=below|x|4294967294|4294967294||/|/bin/sh\n"
              "edge=edge|x|1007|100|" + std::string(60 - 16, 'e') + "\n" +
              "over=none\n"
              "0=root|x|0|0|root|/root|/bin/sh\n"
              "33=www|x|33|33|www-data|/var/www|/bin/sh\n"
              "1005=none\n"
              "9999=www|x|9999|9999|duplicate|/|/bin/sh\n"
              "77=sign|x|77|4294967294||/|\n"
              "4294967295=none\n"
              "4294967294=below|x|4294967294|4294967294||/|/bin/sh\n"
              "4242=none\n");
}

TEST_F(AccountsTest, GroupLines)
{
    child::result r = nsfix::run(etc, [] {
        for (const char *name : {"root", "wheel", "empty", "dbl", "trail", "blank", "lead",
                                 "spaceafter", "inner", "nogid", "onesgrp", "minusgrp", "users", "Wheel"})
            child::report("%s=%s\n", name, group_text(group_by_name(name)).c_str());
        // Gid 12 belongs to the refused dbl line, so it must be missing by id as well as by name.
        for (uint32_t id : {10u, 12u, 1020u, 2008u, 4294967295u, 4242u})
            child::report("%u=%s\n", id, group_text(group_by_id(id)).c_str());
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.report,
              "root=root|x|0|\n"
              "wheel=wheel|x|10|<alice><bob>\n"
              "empty=empty|x|11|\n"
              "dbl=none\n"
              "trail=none\n"
              "blank=none\n"
              "lead=none\n"
              "spaceafter=none\n"
              "inner=inner|x|17|<al ice><bob >\n"
              "nogid=none\n"
              "onesgrp=none\n"
              "minusgrp=none\n"
              "users=users|x|100|<carol>\n"
              "Wheel=none\n"
              "10=wheel|x|10|<alice><bob>\n"
              "12=none\n"
              "1020=carolp|x|1020|<carol>\n"
              "2008=c8|x|2008|<dave2><carol>\n"
              "4294967295=none\n"
              "4242=none\n");
}

TEST_F(AccountsTest, MemberArrayMustFitInTheLineBuffer)
{
    // The lambda cannot capture a member by name, so the value is copied to a local first.
    size_t expected = fit;
    child::result r = nsfix::run(etc, [expected] {
        // Counts up to the closing null, so a missing terminator or a lost member would change the
        // number. If the group is not found the count stays 0 and the comparison fails.
        const group_entry *g = group_by_name("fit");
        size_t n = 0;
        if (g)
            while (g->members[n])
                n++;
        child::report("fit=%zu/%zu nof=%s", n, expected, group_text(group_by_name("nof")).c_str());
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.report, "fit=" + std::to_string(fit) + "/" + std::to_string(fit) + " nof=none");
}

TEST_F(AccountsTest, FourIndependentSlots)
{
    child::result r = nsfix::run(etc, [] {
        // All four results are held before one is read, so a buffer shared between two of the
        // lookups would show up as a wrong name.
        user_entry *by_name = user_by_name("alice");
        user_entry *by_id = user_by_id(33);
        group_entry *g_name = group_by_name("wheel");
        group_entry *g_id = group_by_id(100);
        child::report("%s %s %s %s\n", by_name->name, by_id->name, g_name->name, g_id->name);
        // Each lookup only replaces its own result, also when it finds nothing.
        user_by_name("nosuch");
        // The result lands in the slot that held alice, so again and by_name are the same pointer.
        // A caller that needs an entry after the next lookup of the same kind must copy it first.
        user_entry *again = user_by_name("root");
        child::report("%s %s %s %s %d\n", again->name, by_id->name, g_name->members[1],
                      g_id->members[0], again == by_name);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.report, "alice www wheel users\nroot www bob carol 1\n");
}

TEST_F(AccountsTest, MissingFilesGiveNothing)
{
    NSFIX_REQUIRE_ROOT();
    // Nothing is written into this second directory, so neither passwd nor group exists in it. The
    // fixture's own files are not used here.
    nsfix::etc_dir bare;
    child::result r = nsfix::run(bare, [] {
        child::report("%d %d %d %d\n", user_by_name("root") == nullptr, user_by_id(0) == nullptr,
                      group_by_name("root") == nullptr, group_by_id(0) == nullptr);
        // A known list is set first, so that the failed call can be seen to leave it alone: the
        // result is -1 and the one group is still 777. Changing the list needs privilege, hence
        // the root requirement.
        gid_t keep = 777;
        setgroups(1, &keep);
        gid_t now[4];
        int rc = init_supplementary_groups("root", 0);
        int n = getgroups(4, now);
        child::report("%d %d %u\n", rc, n, n > 0 ? now[0] : 0);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.report, "1 1 1 1\n-1 1 777\n");
}

std::string groups_after_init(const nsfix::etc_dir &etc, const char *user, uint32_t gid)
{
    child::result r = nsfix::run(etc, [=] {
        int rc = init_supplementary_groups(user, gid);
        // Room for 64 gids is ample for the eleven that the largest case gives. Were the list
        // longer, getgroups would return -1 and no gid would be printed.
        gid_t list[64];
        int n = getgroups(64, list);
        child::report("rc=%d", rc);
        for (int i = 0; i < n; i++)
            child::report(" %u", list[i]);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    return r.report;
}

// alice gets wheel and her primary gid, dave his primary gid alone, since the c groups name dave2.
TEST_F(AccountsTest, SupplementaryGroups)
{
    NSFIX_REQUIRE_ROOT();
    // The kernel hands the list back sorted.
    EXPECT_EQ(groups_after_init(etc, "alice", 1000), "rc=0 10 1000");
    EXPECT_EQ(groups_after_init(etc, "dave", 1030), "rc=0 1030");
    // Ten groups besides the primary one: the list grows past its first eight.
    // carolp has the primary gid and is not listed twice.
    EXPECT_EQ(groups_after_init(etc, "carol", 1020),
              "rc=0 100 1020 2000 2001 2002 2003 2004 2005 2006 2007 2008");
}

// The expected text is "1 uid gid" for success and "0" for refusal; numeric is passed on as the
// second argument of resolve_user_group.
struct ug_case {
    std::string text;
    bool numeric;
    const char *expect;
};

TEST_F(AccountsTest, ResolveUserGroup)
{
    // A name is tried before a number, so 12ab resolves to its account, 1234 and 1235. A uid
    // without an account, such as 5000, also serves as the gid. With numeric false, 33 and www:12
    // are refused. An empty group after the colon is an error, not a request for the primary
    // group.
    const std::vector<ug_case> cases = {
        {"www", true, "1 33 33"},
        {"www:users", true, "1 33 100"},
        {"33", true, "1 33 33"},
        {"1000", true, "1 1000 1000"},
        {"5000", true, "1 5000 5000"},
        {"1000:50", true, "1 1000 50"},
        {"5000:50", true, "1 5000 50"},
        {"0:4294967295", true, "1 0 4294967295"},
        {"www:12", true, "1 33 12"},
        {"nosuchuser", true, "0"},
        {"www:nosuchgroup", true, "0"},
        {"12ab", true, "1 1234 1235"},
        {"12ab:wheel", true, "1 1234 10"},
        {"alice:", true, "0"},
        {"33", false, "0"},
        {"www:12", false, "0"},
        {"alice:wheel", false, "1 1000 10"},
        // Too long for any account name; digits are not cut into another number.
        {std::string(299, '0') + "1", true, "0"},
    };
    child::result r = nsfix::run(etc, [&] {
        for (const ug_case &c : cases) {
            // Starting from 7 makes an id that was left unset on success visible in the report.
            // After a refusal the ids are not looked at.
            user_group_ids ids{7, 7};
            int ok = resolve_user_group(c.text.c_str(), c.numeric, &ids);
            if (ok)
                child::report("%d %u %u\n", ok, ids.uid, ids.gid);
            else
                child::report("%d\n", ok);
        }
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // Built from the same table in the same order, so a new case needs no second edit.
    std::string expect;
    for (const ug_case &c : cases)
        expect += std::string(c.expect) + "\n";
    EXPECT_EQ(r.report, expect);
}

// The hash of a user's /etc/shadow line, with the line rules of the account files;
// the line buffer holds nothing of the file when there is no match.
TEST(Shadow, HashOfTheUsersLine)
{
    NSFIX_REQUIRE();
    nsfix::etc_dir etc;
    std::string hash = "$6$salt$" + std::string(86, 'h');
    // The commented and indented carol lines come before the real one and must be passed over, and
    // the later duplicate must not win. The long line is 267 characters, past what the reader
    // takes.
    etc.write("shadow",
              "root:*:19000:0:99999:7:::\n"
              "# carol:commented:1\n"
              " carol:indented:1\n"
              "long:" + std::string(260, 'l') + ":1\n"
              "carol:" + hash + ":19000:0:99999:7:::\n"
              "carol:second:1\n"
              "bare:justhash\n"
              "empty::19000::::::\n"
              "nocolon\n"
              "locked:!" + hash + ":1\n"
              "last:tail",
              0600);
    child::result r = nsfix::run(etc, [] {
        char line[DB_LINE_SIZE];
        for (const char *name : {"carol", "root", "bare", "empty", "locked", "last", "long",
                                 "nocolon", "nosuch", "Carol"}) {
            // Filling the buffer with a nonzero byte before each name means that neither an
            // earlier result nor untouched memory can pass for a wiped buffer.
            memset(line, 'z', sizeof line);
            char *h = shadow_hash(name, line);
            bool wiped = true;
            // Every byte has to be zero, not just the first. The outcome is reported only when no
            // hash was found, since a match may leave text in the buffer.
            for (char c : line)
                wiped = wiped && c == '\0';
            child::report("%s=%s%s\n", name, h ? h : "none", !h && !wiped ? " (not wiped)" : "");
        }
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // An empty hash field is a match with an empty text, unlike "none". A line with a single
    // colon, such as bare or last, gives all that follows it, and one without a colon never
    // matches.
    EXPECT_EQ(r.report,
              "carol=" + hash + "\n"
              "root=*\n"
              "bare=justhash\n"
              "empty=\n"
              "locked=!" + hash + "\n"
              "last=tail\n"
              "long=none\n"
              "nocolon=none\n"
              "nosuch=none\n"
              "Carol=none\n");
}

} // namespace
