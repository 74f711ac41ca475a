// Basic credentials against protections (plain and crypt hashes), Base64, URL
// decoding, HTML encoding, request path cleaning, media types and the environment.
#include "httpd/httpd.h"
#include "lib/runtime.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

// Puts the web server's request helpers through tables of inputs and expected results. The
// credential tests go through load_conf, which writes a text to a temporary file and loads it into
// a reset server record, so that check_credentials then answers from the protections of that text.
// The other tests call their function directly, several of them on a copy in a local buffer
// because the function edits its argument in place. The environment test changes the process's own
// variables and does not put them back, and it looks at the result through environ.
extern char **environ;

namespace {

// Loads conf text as the main file of a fresh server record.
void load_conf(const std::string &text)
{
    // Static, because server still points at this record after load_conf returns, and the next
    // call has to find the old lists here to free them.
    static httpd_state state;
    // The lists and the user name are released before the record is overwritten; the reset drops
    // the pointers to them.
    free_ip_rules(&state.ip_rules);
    free_conf_pairs(&state.protections);
    free_conf_pairs(&state.interpreters);
    free(state.remote_user);
    state = httpd_state{};
    server = &state;
    char path[] = "/tmp/httpd-access-XXXXXX";
    int fd = mkstemp(path);
    // An ASSERT in a helper returns from the helper alone: the calling test is marked as failed
    // but still runs on.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    server->config_file = path;
    load_httpd_conf("/etc", conf_mode::initial);
    unlink(path);
    // path is a local array, so the pointer to it must not outlive this call.
    server->config_file = nullptr;
}

// "s3cret" hashed with openssl passwd -6 and -5.
constexpr const char *SHA512 =
    "$6$saltsalt$As4wrv0kZlfch1du9WeH7qhskyLriQWySXrZzynnvi46nFnNxjdpl6ksRegrrKexvhIa/"
    "Iny8S8uF3fVWTMuC1";
constexpr const char *SHA256 = "$5$saltsalt$i1q2ZQzc.tl/BQ6CHiENAcVDvEY6nJ1OWlWXKh94b1.";

// A result of 1 means the path is open or the credentials fit. The longest key that covers the
// path decides alone: for /a/b/c the key /a/b applies, so one:1 is refused although /a would take
// it. Keys of the same length and path are alternatives, so both one:1 and uno:1 open /a. A key
// covers whole path components, which leaves /ab unprotected.
TEST(Credentials, LongestPrefixDecides)
{
    // The key ends at the first colon. "/empty::" therefore has the value ":", an empty user with
    // an empty password, which is a real protection and refuses u:p.
    load_conf("/a:one:1\n/a/b:two:2\n/a:uno:1\n/open:\n/empty::\n");
    struct row {
        const char *path;
        const char *cred;
        int ok;
    };
    const row rows[] = {
        {"/a", "one:1", 1},       {"/a/", "one:1", 1},     {"/a/x", "uno:1", 1},
        {"/ab", ":", 1},          {"/a/b/c", "two:2", 1},  {"/a/b/c", "one:1", 0},
        {"/a/c", "one:1", 1},     {"/a/c", "two:2", 0},    {"/a", "one:2", 0},
        {"/a", "One:1", 0},       {"/a", "one:1x", 0},     {"/a", "one", 0},
        {"/x", "no colon", 1},    {"/a", ":", 0},          {"/empty", ":", 1},
        {"/empty/f", "u:p", 0},   {"/open", ":", 1}, // "/open:" has no value: ignored
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.path) + " " + r.cred);
        EXPECT_EQ(check_credentials(r.path, r.cred), r.ok);
    }
    // A successful check also leaves the user name in the server record. For the empty user it is
    // an empty string, not a null pointer.
    ASSERT_EQ(check_credentials("/a/b", "two:2"), 1);
    EXPECT_STREQ(server->remote_user, "two");
    ASSERT_EQ(check_credentials("/empty", ":"), 1);
    EXPECT_STREQ(server->remote_user, "");
}

// Both the key "/" and the empty key cover every path, so even ":" is refused where nothing else
// matches.
TEST(Credentials, RootAndEmptyKeys)
{
    load_conf("/:root:pw\n");
    EXPECT_EQ(check_credentials("/anything/at/all", ":"), 0);
    EXPECT_EQ(check_credentials("/x", "root:pw"), 1);
    load_conf(":all:pw\n");
    EXPECT_EQ(check_credentials("/x", ":"), 0);
    EXPECT_EQ(check_credentials("/x", "all:pw"), 1);
}

// A stored value in crypt form is checked by hashing the password given, so sending the hash text
// itself must fail. A value that merely starts with a dollar sign, such as $notahash, is compared
// as plain text.
TEST(Credentials, CryptHashesAndPlainDollarValues)
{
    load_conf(std::string("/h:web:") + SHA512 + "\n/h5:web:" + SHA256 +
              "\n/plain:web:$notahash\n");
    static const std::string hash_as_password = std::string("web:") + SHA512;
    struct row {
        const char *path;
        const char *cred;
        int ok;
    };
    const row rows[] = {
        {"/h", "web:s3cret", 1},
        {"/h", "web:s3cre", 0},
        {"/h", "web:", 0},
        {"/h", "bew:s3cret", 0},
        {"/h", "we:s3cret", 0},
        {"/h", hash_as_password.c_str(), 0}, // the hash itself is no password
        {"/h5", "web:s3cret", 1},
        {"/h5", "web:S3cret", 0},
        {"/plain", "web:$notahash", 1},
        {"/plain", "web:notahash", 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.path) + " " + r.cred);
        EXPECT_EQ(check_credentials(r.path, r.cred), r.ok);
    }
}

// The unequal lengths are tried both ways round, so a comparison that stops at the end of either
// string would fail here.
TEST(SecretEqual, LengthAndContent)
{
    EXPECT_TRUE(secret_equal("", ""));
    EXPECT_TRUE(secret_equal("abc", "abc"));
    EXPECT_FALSE(secret_equal("abc", "abd"));
    EXPECT_FALSE(secret_equal("abc", "abcd"));
    EXPECT_FALSE(secret_equal("abcd", "abc"));
    EXPECT_FALSE(secret_equal("", "a"));
}

// Characters outside the alphabet, such as blanks and line breaks, are skipped, and four
// characters give three bytes. The ten characters of dXNlcjpwYX make two full groups, which give
// the six bytes "user:p"; the last two characters give nothing.
TEST(Base64, Decodes)
{
    struct row {
        const char *in;
        const char *out;
    };
    const row rows[] = {
        {" dXNlcjpwYXNz", "user:pass"},
        {"dXOdmcazLCVlf29zKA==", "user:password"},
        {"dXNlcjpwYXNzd28=", "user:passwo"},
        {"dXNl\ncjpw YXNz", "user:pass"},
        {"dXNlcjpwYX", "user:p"}, // two characters left over are dropped
        {"", ""},
        {"!!!!", ""},
    };
    for (const row &r : rows) {
        char buf[64];
        // The decoder writes over its input, so the table's string literals have to be copied
        // first.
        snprintf(buf, sizeof buf, "%s", r.in);
        base64_decode(buf);
        EXPECT_STREQ(buf, r.out) << r.in;
    }
}

// Path mode leaves a plus sign alone, refuses an encoded slash or NUL as a bad byte and reports a
// broken escape as malformed. Form mode turns a plus into a blank, accepts every byte value and
// copies a broken escape through unchanged.
TEST(UrlDecode, PathAndFormModes)
{
    struct row {
        const char *in;
        url_mode mode;
        url_result result;
        std::string out;
    };
    const row rows[] = {
        {"%41", url_mode::path, url_result::ok, "A"},
        {"/a%20b+c", url_mode::path, url_result::ok, "/a b+c"},
        {"%2f", url_mode::path, url_result::bad_byte, ""},
        {"%2F", url_mode::path, url_result::bad_byte, ""},
        {"%00", url_mode::path, url_result::bad_byte, ""},
        {"%g1", url_mode::path, url_result::malformed, ""},
        {"a%", url_mode::path, url_result::malformed, ""},
        {"a%4", url_mode::path, url_result::malformed, ""},
        {"%g1", url_mode::form, url_result::ok, "%g1"},
        {"a+b", url_mode::form, url_result::ok, "a b"},
        {"a%20b+c", url_mode::form, url_result::ok, "a b c"},
        {"%zz", url_mode::form, url_result::ok, "%zz"},
        {"x%", url_mode::form, url_result::ok, "x%"},
        {"%2f%00z", url_mode::form, url_result::ok, std::string("/\0z", 3)},
        {"%e9", url_mode::form, url_result::ok, "\xe9"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.in);
        char buf[64];
        snprintf(buf, sizeof buf, "%s", r.in);
        ASSERT_EQ(url_decode(buf, r.mode), r.result);
        if (r.result == url_result::ok) {
            // Comparing by length, with the terminator included, also covers what follows a
            // decoded NUL. For %2f%00z it looks at four bytes: the slash, the NUL, the z and the
            // final NUL. A C string comparison would stop after the slash.
            EXPECT_EQ(std::string(buf, r.out.size() + 1), r.out + '\0');
        }
    }
}

TEST(HtmlEncode, EncodesAllButLettersAndDigits)
{
    // In the C locale only ASCII letters count as letters, so the byte 0xe9 must come out as a
    // numeric entity. Its number is 233, which needs the byte to be taken as unsigned.
    setlocale(LC_CTYPE, "C");
    struct row {
        const char *in;
        const char *out;
    };
    const row rows[] = {
        {"a b", "a&#32;b"},
        {"< ", "&#60;&#32;"},
        {"\xe9", "&#233;"},
        {"Az09", "Az09"},
        {"", ""},
        {"\xff\xff", "&#255;&#255;"},
    };
    for (const row &r : rows) {
        char *s = html_encode(r.in);
        EXPECT_STREQ(s, r.out);
        free(s);
    }
}

// Dots are special only as a whole component, so "..b" and "..." are ordinary names. A trailing
// slash is kept, and a final ".." leaves one: /a/b/.. becomes /a/.
TEST(CleanPath, Table)
{
    struct row {
        const char *in;
        const char *out; // null: climbs above the root
    };
    const row rows[] = {
        {"/a/../b", "/b"},  {"/a/./b", "/a/b"}, {"//a//b", "/a/b"}, {"/a/b/..", "/a/"},
        {"/a/..", "/"},     {"/..", nullptr},   {"/a/..b", "/a/..b"}, {"/a/b/", "/a/b/"},
        {"/./", "/"},       {"/.", "/"},        {"/a/../..", nullptr}, {"/.../", "/.../"},
        {"/a/.b/c", "/a/.b/c"}, {"/", "/"},     {"/a/b/../../c", "/c"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.in);
        char buf[64];
        snprintf(buf, sizeof buf, "%s", r.in);
        int rc = clean_request_path(buf);
        if (!r.out) {
            // After a refusal the content of the buffer is not checked, so callers cannot count on
            // it.
            EXPECT_EQ(rc, -1);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_STREQ(buf, r.out);
        }
    }
}

TEST(MediaType, SuffixTable)
{
    struct row {
        const char *path;
        const char *type;
    };
    const row rows[] = {
        {"index.htm", "text/html"},      {"page.html", "text/html"},
        {"photo.jpeg", "image/jpeg"},    {"a.jpg", "image/jpeg"},
        {"a.gif", "image/gif"},          {"a.png", "image/png"},
        {"main.c", "text/plain"},        {"main.cc", "text/plain"},
        {"main.h", "text/plain"},        {"notes.txt", "text/plain"},
        {"x.cpp", "text/plain"},         {"s.css", "text/css"},
        {"s.wav", "audio/wav"},          {"v.avi", "video/x-msvideo"},
        {"v.qt", "video/quicktime"},     {"v.mov", "video/quicktime"},
        {"clip.mpe", "video/mpeg"},      {"clip.mpeg", "video/mpeg"},
        {"m.mid", "audio/midi"},         {"m.midi", "audio/midi"},
        {"m.mp3", "audio/mpeg"},         {"page.HTML", "application/octet-stream"},
        {"archive.tar", "application/octet-stream"},
        {"noext", "application/octet-stream"},
        {"ends.", "application/octet-stream"},
        {"a.dir/readme", "application/octet-stream"},
        {"clip.jpe", "application/octet-stream"},
        {"x.ht", "application/octet-stream"},
        {"x.m", "application/octet-stream"},
    };
    for (const row &r : rows)
        EXPECT_STREQ(media_type(r.path), r.type) << r.path;
}

TEST(HttpDate, MatchesStrftimeInUtc)
{
    // Epoch, leap days, the century rules, the last second of a day, before 1970,
    // past 2038, and a spread of others.
    std::vector<int64_t> times = {0,           -1,          86399,       951782400,
                                  951868799,   4107542399,  4107542400,  2147483647,
                                  2147483648,  -2208988800, -62135596800, 253402300799};
    // Adds 163 times about 1429 days apart, from the year 1811 to 2445, so weekdays, months and
    // times of day vary.
    for (int64_t t = -5000000000; t < 15000000000; t += 123456789)
        times.push_back(t);
    for (int64_t t : times) {
        SCOPED_TRACE(t);
        time_t tt = static_cast<time_t>(t);
        struct tm tm;
        ASSERT_NE(gmtime_r(&tt, &tm), nullptr);
        char want[80];
        // The day and month names of strftime depend on LC_TIME. This file sets only LC_CTYPE, so
        // the names stay English.
        ASSERT_GT(strftime(want, sizeof want, "%a, %d %b %Y %H:%M:%S GMT", &tm), 0u);
        char got[HTTP_DATE_SIZE];
        // The returned length leaves out the terminating NUL.
        EXPECT_EQ(format_http_date(got, tt), strlen(want));
        EXPECT_STREQ(got, want);
    }
}

TEST(Environment, OnlyPathSurvives)
{
    setenv("PATH", "/x/bin:/y/bin", 1);
    setenv("HOME", "/root", 1);
    setenv("SECRET", "1", 1);
    clean_environment();
    ASSERT_NE(environ, nullptr);
    EXPECT_STREQ(environ[0], "PATH=/x/bin:/y/bin");
    EXPECT_EQ(environ[1], nullptr);

    // Without a PATH nothing is left to keep. The result may then be a null environ or an empty
    // list, and both are accepted.
    unsetenv("PATH");
    setenv("OTHER", "1", 1);
    clean_environment();
    EXPECT_TRUE(environ == nullptr || environ[0] == nullptr);
}

} // namespace
