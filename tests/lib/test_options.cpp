// parse_opts over real argument vectors: the masks of the three applets, every
// group kind of the rules string, and the usage display on every violation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "lib/runtime.h"
#include "tests/support/child_report.h"

namespace {

struct opt_case {
    std::vector<const char *> args;  // after argv[0]
    const char *optstring;
    const char *rules;
    const char *kinds;  // one per target: 't' text, 'l' list
    int counters;
    const char *expect;  // the report, or null for a usage error
};

std::string describe_list(const string_list *l)
{
    std::string s = "[";
    for (; l; l = l->next)
        s += std::string(l->value) + (l->next ? "," : "");
    return s + "]";
}

// Runs one case in a child as the httpd applet; the report lists the mask, each
// target, each counter and the index of the first remaining argument.
child::result run_case(const opt_case &c)
{
    return child::run([&] {
        current_entry = find_applet("httpd");
        current_applet = "httpd";
        std::vector<char *> argv{strdup("prog")};
        for (const char *a : c.args)
            argv.push_back(strdup(a));
        argv.push_back(nullptr);
        char *texts[8] = {};
        string_list *lists[8] = {};
        int counts[4] = {};
        void *va[12] = {};
        size_t n = 0;
        for (size_t i = 0; c.kinds[i]; i++)
            va[n++] = c.kinds[i] == 'l' ? static_cast<void *>(&lists[i]) : &texts[i];
        for (int i = 0; i < c.counters; i++)
            va[n++] = &counts[i];
        opt_rules = c.rules;
        uint32_t mask = parse_opts(argv.data(), c.optstring, va[0], va[1], va[2], va[3],
                                   va[4], va[5], va[6], va[7], va[8], va[9], va[10], va[11]);
        std::string s = "mask=" + std::to_string(mask);
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about
        // the temporary of "text" + std::string.
        for (size_t i = 0; c.kinds[i]; i++) {
            s += ' ';
            s += c.kinds[i] == 'l' ? describe_list(lists[i]) : texts[i] ? texts[i] : "-";
        }
        for (int i = 0; i < c.counters; i++)
            s += " c=" + std::to_string(counts[i]);
        s += " optind=" + std::to_string(optind);
        if (argv[1])
            s += std::string(" argv1=") + argv[1];
        child::report("%s", s.c_str());
    });
}

void check(const std::vector<opt_case> &cases)
{
    for (const opt_case &c : cases) {
        std::string name = std::string(c.optstring) + " / " + (c.rules ? c.rules : "(none)") + " :";
        for (const char *a : c.args)
            name += std::string(" ") + a;
        SCOPED_TRACE(name);
        child::result r = run_case(c);
        if (c.expect) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.report, c.expect);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.report, "");
            EXPECT_NE(r.err.find("\nUsage: httpd "), std::string::npos) << r.err;
        }
    }
}

constexpr const char *httpd_opts = "c:d:h:e:r:u:p:ifv";
constexpr const char *httpd_rules = "vv:if";

TEST(ParseOpts, HttpdMasks)
{
    check({
        {{}, httpd_opts, httpd_rules, "ttttttt", 1, "mask=0 - - - - - - - c=0 optind=1"},
        {{"-v", "-v"}, httpd_opts, httpd_rules, "ttttttt", 1,
         "mask=512 - - - - - - - c=2 optind=3 argv1=-v"},
        {{"-vv"}, httpd_opts, httpd_rules, "ttttttt", 1,
         "mask=512 - - - - - - - c=2 optind=2 argv1=-vv"},
        {{"-i"}, httpd_opts, httpd_rules, "ttttttt", 1,
         "mask=384 - - - - - - - c=0 optind=2 argv1=-i"},
        {{"-f"}, httpd_opts, httpd_rules, "ttttttt", 1,
         "mask=256 - - - - - - - c=0 optind=2 argv1=-f"},
        {{"-c", "a.conf", "-c", "b.conf"}, httpd_opts, httpd_rules, "ttttttt", 1,
         "mask=1 b.conf - - - - - - c=0 optind=5 argv1=-c"},
        {{"-d", "x", "-h", "/www", "-e", "y", "-r", "realm", "-u", "www:www", "-p", "8080"},
         httpd_opts, httpd_rules, "ttttttt", 1,
         "mask=126 - x /www y realm www:www 8080 c=0 optind=13 argv1=-d"},
        {{"-p8080", "-fv", "extra"}, httpd_opts, httpd_rules, "ttttttt", 1,
         "mask=832 - - - - - - 8080 c=1 optind=3 argv1=-p8080"},
        // Unknown options and missing arguments: getopt's line, then the usage.
        {{"-c"}, httpd_opts, httpd_rules, "ttttttt", 1, nullptr},
        {{"-x"}, httpd_opts, httpd_rules, "ttttttt", 1, nullptr},
        {{"--help", "extra"}, httpd_opts, httpd_rules, "ttttttt", 1, nullptr},
    });
}

TEST(ParseOpts, GetoptDiagnosticPrecedesUsage)
{
    opt_case c{{"-c"}, httpd_opts, httpd_rules, "ttttttt", 1, nullptr};
    child::result r = run_case(c);
    EXPECT_EQ(r.status, 1);
    size_t diag = r.err.find("requires an argument -- 'c'");
    size_t usage = r.err.find("Usage: httpd");
    ASSERT_NE(diag, std::string::npos) << r.err;
    EXPECT_LT(diag, usage);
}

TEST(ParseOpts, LoginAndTelnetdMasks)
{
    check({
        {{"-f", "bob", "-p"}, "f:h:p", nullptr, "tt", 0, "mask=5 bob - optind=4 argv1=-f"},
        {{"-h", "10.0.0.1", "alice"}, "f:h:p", nullptr, "tt", 0,
         "mask=2 - 10.0.0.1 optind=3 argv1=-h"},
        {{"-x"}, "f:h:p", nullptr, "tt", 0, nullptr},
        {{"-F", "-i", "-l", "/bin/login", "-p", "2323", "-b", "1.2.3.4", "-f", "/etc/issue"},
         "f:l:p:b:Fi", nullptr, "tttt", 0,
         "mask=63 /etc/issue /bin/login 2323 1.2.3.4 optind=11 argv1=-F"},
    });
}

TEST(ParseOpts, ArgumentCounts)
{
    check({
        {{}, "ab", "-1", "", 0, nullptr},
        {{"x"}, "ab", "-1", "", 0, "mask=0 optind=1 argv1=x"},
        {{"x", "y"}, "ab", "?1", "", 0, nullptr},
        {{"-a", "x"}, "ab", "?1", "", 0, "mask=1 optind=2 argv1=-a"},
        {{}, "ab", "=1", "", 0, nullptr},
        {{"x"}, "ab", "=1", "", 0, "mask=0 optind=1 argv1=x"},
        {{"x", "y"}, "ab", "=1", "", 0, nullptr},
        {{"x", "y"}, "ab", "-1:?2", "", 0, "mask=0 optind=1 argv1=x"},
        {{"x", "y", "z"}, "ab", "-1?2", "", 0, nullptr},
        {{"x"}, "ab", "?0", "", 0, nullptr},
    });
}

TEST(ParseOpts, RelationsBetweenOptions)
{
    check({
        // Implication and counters in one group.
        {{"-a", "-a"}, "abc", "aab", "", 1, "mask=3 c=2 optind=3 argv1=-a"},
        {{"-b", "-a"}, "abc", "aa:bb", "", 2, "mask=3 c=1 c=1 optind=3 argv1=-b"},
        // '-' switches to off: a clears b.
        {{"-b", "-a"}, "abc", "a-b", "", 0, "mask=1 optind=3 argv1=-b"},
        {{"-a", "-b"}, "abc", "a-b", "", 0, "mask=3 optind=3 argv1=-a"},
        // A bit both implied and cleared is toggled.
        {{"-a"}, "abc", "ab-b", "", 0, "mask=3 optind=2 argv1=-a"},
        {{"-b", "-a"}, "abc", "ab-b", "", 0, "mask=1 optind=3 argv1=-b"},
        // A second '-' switches to conflicts, checked when a is seen.
        {{"-b", "-a"}, "abc", "a--b", "", 0, nullptr},
        {{"-a", "-b"}, "abc", "a--b", "", 0, "mask=3 optind=3 argv1=-a"},
        {{"-c", "-a"}, "abc", "ac--b", "", 0, "mask=5 optind=3 argv1=-c"},
        // '?' switches to requires, checked at the end.
        {{"-a"}, "abc", "a?b", "", 0, nullptr},
        {{"-a", "-b"}, "abc", "a?bc", "", 0, "mask=3 optind=3 argv1=-a"},
        {{"-c", "-a"}, "abc", "a?bc", "", 0, "mask=5 optind=3 argv1=-c"},
        {{"-b"}, "abc", "a?b", "", 0, "mask=2 optind=2 argv1=-b"},
        // A '-' after the requires or the conflicts letters switches back to off.
        {{"-c", "-a", "-b"}, "abc", "a?b-c", "", 0, "mask=3 optind=4 argv1=-c"},
        {{"-a"}, "abc", "a?b-c", "", 0, nullptr},
        {{"-c", "-a"}, "abc", "a--b-c", "", 0, "mask=1 optind=3 argv1=-c"},
        {{"-b", "-a"}, "abc", "a--b-c", "", 0, nullptr},
        // X- : set from the start, and giving it is rejected.
        {{}, "abc", "b-", "", 0, "mask=2 optind=1"},
        {{"-b"}, "abc", "b-", "", 0, nullptr},
        // A letter alone: at least one of all such letters.
        {{}, "abc", "a:c", "", 0, nullptr},
        {{"-b"}, "abc", "a:c", "", 0, nullptr},
        {{"-c"}, "abc", "a:c", "", 0, "mask=4 optind=2 argv1=-c"},
        // "?x" has no effect and x begins the next group; "-x" likewise, with
        // rest_as_options on.
        {{}, "abc", "?a", "", 0, nullptr},
        {{"-a"}, "abc", "?a", "", 0, "mask=1 optind=2 argv1=-a"},
        // Letters that are not options are ignored.
        {{"-a"}, "abc", "azb", "", 0, "mask=3 optind=2 argv1=-a"},
        {{"-a"}, "abc", "zz:aab", "", 2, "mask=3 c=0 c=1 optind=2 argv1=-a"},
    });
}

TEST(ParseOpts, ListsAndTargets)
{
    check({
        {{"-a", "x", "-b", "-a", "y"}, "a:b", "a::", "l", 0, "mask=3 [x,y] optind=6 argv1=-a"},
        {{"-b"}, "a:b", "a::", "l", 0, "mask=2 [] optind=2 argv1=-b"},
        {{"-a", "1", "-c", "2", "-a", "3"}, "a:bc:", "a::", "lt", 0,
         "mask=5 [1,3] 2 optind=7 argv1=-a"},
        // One target for a letter with an optional argument.
        {{"-afoo", "-b"}, "a::b", nullptr, "t", 0, "mask=3 foo optind=3 argv1=-afoo"},
        // A leading '+' is not a letter and stops at the first non-option.
        {{"-a", "x", "-b"}, "+ab", nullptr, "", 0, "mask=1 optind=2 argv1=-a"},
    });
}

TEST(ParseOpts, DashFirstAndRestAsOptions)
{
    check({
        {{"ab", "x"}, "abc", "--", "", 0, "mask=3 optind=2 argv1=-ab"},
        {{"-c", "x"}, "abc", "--", "", 0, "mask=4 optind=2 argv1=-c"},
        {{"", "x"}, "abc", "--", "", 0, "mask=0 optind=1 argv1="},
        {{"z"}, "abc", "--", "", 0, nullptr},
        // The remaining words' characters count as options but stay remaining.
        {{"-a", "bc"}, "+abc", "-", "", 0, "mask=7 optind=2 argv1=-a"},
        {{"-a", "bz"}, "+abc", "-", "", 0, nullptr},
        {{"-b", "aa"}, "+abc", "-aa", "", 1, "mask=3 c=2 optind=2 argv1=-b"},
        {{"b", "a"}, "+abc", "--:-:=1", "", 0, "mask=3 optind=2 argv1=-b"},
    });
}

TEST(ParseOpts, ThirtyTwoLetters)
{
    const char *letters = "abcdefghijklmnopqrstuvwxyzABCDEFG";
    check({
        {{"-a", "-F"}, letters, nullptr, "", 0, "mask=2147483649 optind=3 argv1=-a"},
        {{"-G"}, letters, nullptr, "", 0, nullptr},
    });
}

TEST(ListAppend, KeepsOrder)
{
    string_list *head = nullptr;
    char a[] = "a", b[] = "b", c[] = "c";
    list_append(&head, a);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->value, a);
    EXPECT_EQ(head->next, nullptr);
    list_append(&head, b);
    list_append(&head, c);
    EXPECT_EQ(describe_list(head), "[a,b,c]");
    while (head) {
        string_list *next = head->next;
        free(head);
        head = next;
    }
}

} // namespace
