// The toolkit's log line: prefix, name field, level filter, destinations, colours,
// the fatal level and the hex dump.
#include "panel/log_varnel.h"

#include <gtest/gtest.h>
#include <string>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Puts the process-wide log settings back after each test: no destination, level 2, no colours.
// Without this, the test of the quiet initial state would depend on which tests ran before it.
struct LogTest : testing::Test {
    void TearDown() override { log_init(nullptr, 0, 2, 0); }
};

// The message goes through "%s", so percent signs in it are not read as a format. Not usable for
// the fatal level, which ends the process before the captured text is returned.
std::string logged(unsigned level, const char *name, const char *msg)
{
    CaptureStderr();
    log_entry(level, name, "%s", msg);
    return GetCapturedStderr();
}

// With no destination set an error is dropped, but a fatal entry still reaches stderr and exits
// with 1. EXPECT_EXIT runs it in a child process and matches that child's output.
TEST_F(LogTest, InitialStateWritesOnlyFatal)
{
    EXPECT_EQ(logged(LOGL_ERR, "lcd_refresh", "NULL handle passed to function"), "");
    EXPECT_EXIT(log_entry(LOGL_FTL, "lcd_hwdoioctl", "IOCTL, unable to open /dev/misc/lcd"),
                testing::ExitedWithCode(1),
                "^\\[ftl\\] lcd_hwdoio IOCTL, unable to open /dev/misc/lcd\n$");
}

// The name field is ten characters wide: longer names are cut, shorter ones padded. Line breaks
// inside a message become blanks, so an entry stays on one line. The threshold of 9 lets level 7
// through, which has no tag and prints empty brackets.
TEST_F(LogTest, LineFormat)
{
    log_init("t", LOG_TO_STDERR, 9, 0);
    struct {
        unsigned level;
        const char *name, *msg, *line;
    } cases[] = {
        {LOGL_ERR, "lcd_inputcontrol", "x", "[err] lcd_inputc x\n"},
        {LOGL_WRN, "lcd_init", "y", "[wrn] lcd_init   y\n"},
        {LOGL_INF, "lcd_hwdoioctl", "failed: a\nb\rc\n", "[inf] lcd_hwdoio failed: a b c \n"},
        {LOGL_DBG, "", "d", "[dbg]            d\n"},
        {7, "lcd_x", "no tag", "[] lcd_x      no tag\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(logged(c.level, c.name, c.msg), c.line) << c.name;
}

// Entries up to and including the given level pass: at 2 a warning is written and an info line is
// not.
TEST_F(LogTest, LevelFilterAndDestinations)
{
    log_init("t", LOG_TO_STDERR, 2, 0);
    EXPECT_EQ(logged(LOGL_INF, "f", "dropped"), "");
    EXPECT_EQ(logged(LOGL_WRN, "f", "kept"), "[wrn] f          kept\n");
    log_init("t", LOG_TO_SYSLOG, 4, 0);
    EXPECT_EQ(logged(LOGL_ERR, "f", "syslog only"), "");
}

TEST_F(LogTest, LongMessageCutAt511Bytes)
{
    log_init("t", LOG_TO_STDERR, 4, 0);
    std::string msg(600, 'x');
    std::string out = logged(LOGL_ERR, "f", msg.c_str());
    // The 17 characters of tag and name count towards the limit, so 494 of the 600 remain; the
    // newline makes 512.
    EXPECT_EQ(out.size(), 512u);
    EXPECT_EQ(out.back(), '\n');
}

TEST_F(LogTest, Colours)
{
    log_init("t", LOG_TO_STDERR, 4, 1);
    // The colour reset follows the newline, so the escape codes enclose the whole line.
    EXPECT_EQ(logged(LOGL_WRN, "f", "m"), "\033[1m[wrn] f          m\n\033[0m");
    EXPECT_EQ(logged(LOGL_ERR, "f", "m"), "\033[4m[err] f          m\n\033[0m");
}

TEST(LogHexdump, Lines)
{
    unsigned char data[20];
    for (int i = 0; i < 20; i++)
        data[i] = static_cast<unsigned char>('A' + i);
    // Edge values for the text column: 0x7F is printed as it is, 0x80 and 0x1F become dots.
    data[1] = 0x7F;
    data[2] = 0x80;
    data[3] = 0x1F;
    CaptureStderr();
    log_hexdump("blk", data, 20);
    std::string out = GetCapturedStderr();
    // The 12 bytes missing from the last line are filled with 12 * 3 = 36 blanks, which keeps the
    // text column aligned.
    EXPECT_EQ(out,
              "+-------| blk len=20 |-------\n"
              "| 0000  41 7F 80 1F 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50   A\x7f..EFGHIJKLMNOP\n"
              "| 0010  51 52 53 54 " + std::string(36, ' ') + "  QRST\n");
    CaptureStderr();
    log_hexdump("none", data, 0);
    // No data means no output at all, not even the heading.
    EXPECT_EQ(GetCapturedStderr(), "");
}

}  // namespace
