// strict_strtoul's errno rules, and the range parsers' results and messages.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "lib/runtime.h"
#include "tests/support/child_report.h"

namespace {

// One row for strict_strtoul: the returned value, the errno left behind and how far the end
// pointer moved. The value alone can't tell success from failure, since 4294967295 is both a valid
// result and the error result.
struct strict_case {
    const char *text;
    uint32_t value;
    int err;
    long end;  // offset where the conversion stopped
};

TEST(StrictStrtoul, Table)
{
    // What follows the digits decides the outcome: a letter as in "12abc" gives the error value
    // and ERANGE, while '.' or '/' keeps the number with EINVAL, so "192.168" yields 192 and stops
    // at offset 3. Overflow takes precedence over the trailing character, as "4294967296.1" shows.
    const strict_case cases[] = {
        {"1000", 1000, 0, 4},
        {"0", 0, 0, 1},
        {"4294967295", 4294967295u, 0, 10},
        {"4294967296", 4294967295u, ERANGE, 10},
        {"99999999999999999999999", 4294967295u, ERANGE, 23},
        {"12abc", 4294967295u, ERANGE, 2},
        {"abc", 4294967295u, ERANGE, 0},
        {"192.168", 192, EINVAL, 3},
        {"80/", 80, EINVAL, 2},
        {"4294967296.1", 4294967295u, ERANGE, 10},
        {"007", 7, 0, 3},
    };
    for (const strict_case &c : cases) {
        SCOPED_TRACE(c.text);
        char *end = nullptr;
        // A nonzero start value makes the rows with err 0 prove that success clears errno rather
        // than leaving it alone.
        errno = 12345;
        uint32_t v = strict_strtoul(c.text, &end, 10);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(errno, c.err);
        EXPECT_EQ(end - c.text, c.end);
    }
}

TEST(StrictStrtoul, RejectedBeforeConversion)
{
    // No conversion happens, so a passed end position is not written.
    for (const char *text : {"-1", "+1", " 1", "", "\t7"}) {
        SCOPED_TRACE(text);
        char *end = nullptr;
        errno = 0;
        EXPECT_EQ(strict_strtoul(text, &end, 10), 4294967295u);
        EXPECT_EQ(errno, ERANGE);
        EXPECT_EQ(end, nullptr);
    }
    // A null end pointer is accepted when the caller doesn't need the stop position.
    errno = 0;
    EXPECT_EQ(strict_strtoul("1000", nullptr, 10), 1000u);
}

TEST(ParseUnsigned, Accepted)
{
    EXPECT_EQ(parse_port("80"), 80);
    EXPECT_EQ(parse_port("0"), 0);
    EXPECT_EQ(parse_port("65535"), 65535);
    EXPECT_EQ(parse_unsigned_range("4294967295", 0, 4294967295u), 4294967295u);
    // Both bounds are inclusive, so a range of one number accepts that number.
    EXPECT_EQ(parse_unsigned_range("10", 10, 10), 10u);
    // The caller's errno survives a successful conversion.
    errno = EBADF;
    EXPECT_EQ(parse_unsigned_range("42", 1, 100), 42u);
    EXPECT_EQ(errno, EBADF);
}

struct fatal_case {
    const char *text;
    uint32_t min, max;
    const char *message;
};

TEST(ParseUnsigned, Rejected)
{
    // Syntax and 32-bit overflow are reported as an invalid number; only a converted value can be
    // out of range. The message quotes the text as given: "0099" is read as 99, yet printed with
    // its zeros.
    const fatal_case cases[] = {
        {"65536", 0, 65535, "multibin: number 65536 is not in 0..65535 range\n"},
        {"9", 10, 20, "multibin: number 9 is not in 10..20 range\n"},
        {"0099", 0, 20, "multibin: number 0099 is not in 0..20 range\n"},
        {"+80", 0, 65535, "multibin: invalid number '+80'\n"},
        {"-0", 0, 65535, "multibin: invalid number '-0'\n"},
        {" 80", 0, 65535, "multibin: invalid number ' 80'\n"},
        {"80x", 0, 65535, "multibin: invalid number '80x'\n"},
        {"80 ", 0, 65535, "multibin: invalid number '80 '\n"},
        {"", 0, 65535, "multibin: invalid number ''\n"},
        {"x", 0, 65535, "multibin: invalid number 'x'\n"},
        {"4294967296", 0, 4294967295u, "multibin: invalid number '4294967296'\n"},
        {"99999999999999999999", 0, 65535, "multibin: invalid number '99999999999999999999'\n"},
    };
    for (const fatal_case &c : cases) {
        SCOPED_TRACE(c.text);
        // A rejected number ends the process, so each row needs its own child. The report is sent
        // only if the parser returns, which makes an empty report proof that it didn't.
        child::result r = child::run([&] {
            child::report("returned %u", parse_unsigned_range(c.text, c.min, c.max));
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.report, "");
    }
}

TEST(ParsePort, RejectedWithItsRange)
{
    // The caller passes no bounds here, so the message is what shows the limits parse_port
    // applies.
    child::result r = child::run([] { parse_port("70000"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "multibin: number 70000 is not in 0..65535 range\n");
}

} // namespace
