// Device layer, screen ring, UTF-8 text functions, frames and the renderer, drawn on
// the linked-in driver simulator.
#include "panel/lcd.h"
#include "panel/log_varnel.h"
#include "tests/panel/fixed_time.h"
#include "tests/panel/panel_fixture.h"

#include <cstring>
#include <string>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using Rows = std::vector<std::string>;

namespace {

// --- UTF-8 text functions

TEST(PanelText, Length)
{
    // The bytes are one, two and three long, so six bytes count as three characters. A null
    // pointer counts as an empty text.
    EXPECT_EQ(lcd_strlen("a\xC3\xA9\xE2\x82\xAC"), 3);
    EXPECT_EQ(lcd_strlen(""), 0);
    EXPECT_EQ(lcd_strlen(nullptr), 0);
    EXPECT_EQ(lcd_strlen("\xF0\x9F\x98\x80x"), 2);
}

// Both steps wrap round the text: next from the last character gives 0, and prev from 0 gives the
// start of the last character. In "a\xC3\xA9" that start is 1, not 2, because position 2 lies
// inside the two-byte character. A text of one character steps to itself both ways.
TEST(PanelText, Stepping)
{
    struct {
        const char *text;
        int pos, next, prev;
    } cases[] = {
        {"ab", 1, 0, 0},
        {"ab", 0, 1, 1},
        {"a\xC3\xA9", 0, 1, 1},
        {"a\xC3\xA9", 1, 0, 0},
        {"\xE2\x82\xAC" "b", 0, 3, 3},
        {"\xE2\x82\xAC" "b", 3, 0, 0},
        {"x", 0, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(lcd_getnextcharacterpos(c.text, c.pos), c.next) << c.text << " " << c.pos;
        EXPECT_EQ(lcd_getprevcharacterpos(c.text, c.pos), c.prev) << c.text << " " << c.pos;
    }
}

// Counting and stepping agree on where characters begin for every byte sequence: a
// lead byte takes the continuation bytes after it, any other byte (a stray
// continuation byte, Latin-1 text) is one character.
TEST(PanelText, MalformedAndLatin1Texts)
{
    struct {
        const char *text;
        int chars;
    } cases[] = {
        {"\x80" "a", 2},
        {"a\x80", 2},
        {"\x80", 1},
        {"\x80\xBF\x80", 3},
        {"25\xB0" "C", 4},            // Latin-1 degree sign: a continuation byte
        {"caf\xE9", 4},               // Latin-1 e acute: a lead byte with nothing after it
        {"\xE9t\xE9", 3},
        {"na\xEFve", 5},
        {"\xC3", 1},                  // cut short
        {"\xE2\x82", 1},
        {"\xC3\xA9\x80\x80", 1},     // a lead byte takes every continuation byte
        {"\xFF\xFE", 2},
        {"\xBF\xC0\x80" "x", 3},
        {"a\xC3\xA9\xE2\x82\xAC", 3},
        {"\xF0\x9F\x98\x80" "x", 2},
    };
    for (const auto &c : cases) {
        // PrintToString escapes the bytes that are not printable, so a failing case can be told
        // apart in the output.
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(lcd_strlen(c.text), c.chars);
        // Forward from 0 until the wrap, and back from 0 until the wrap, visit the
        // same starts in opposite orders.
        std::vector<int> forward{0}, back;
        // The size limit of 20 ends the loop when stepping never gets back to 0; the longest text
        // here has far fewer characters, so a runaway shows up as a wrong count below.
        for (int p = lcd_getnextcharacterpos(c.text, 0); p != 0 && forward.size() < 20;
             p = lcd_getnextcharacterpos(c.text, p))
            forward.push_back(p);
        int p = 0;
        // The body has to run before the test because the walk starts at 0, which is also its end
        // mark. Putting each start at the front turns the backward walk into ascending order: for
        // "a\x80" it finds 1, then 0, and ends as {0, 1}, equal to forward.
        do {
            p = lcd_getprevcharacterpos(c.text, p);
            back.insert(back.begin(), p);
        } while (p != 0 && back.size() < 20);
        EXPECT_EQ(static_cast<int>(forward.size()), c.chars);
        EXPECT_EQ(back, forward);
    }
    EXPECT_EQ(lcd_getnextcharacterpos("\x80" "a", 0), 1);
    EXPECT_EQ(lcd_getprevcharacterpos("a\x80", 0), 1);
    // The lead byte takes both continuation bytes, so the three bytes are one character and the
    // step back from 0 stays at 0.
    EXPECT_EQ(lcd_getprevcharacterpos("\xC3\xA9\x80", 0), 0);
}

TEST(PanelText, CharacterAndAppend)
{
    EXPECT_STREQ(lcd_getutf8char("a\xC3\xA9", 1), "\xC3\xA9");
    // The result holds at most three bytes here: a four-byte character comes back as its first
    // three.
    EXPECT_STREQ(lcd_getutf8char("\xF0\x9F\x98\x80", 0), "\xF0\x9F\x98");
    EXPECT_STREQ(lcd_getutf8char("xyz", 2), "z");
    char buf[32] = "0123456789abcdef";
    // The second argument limits the length of the text. With 16 characters present and a limit of
    // 16 the append is refused and the unchanged length comes back; with a limit of 20 the
    // character goes in and the new length, 17, is returned.
    EXPECT_EQ(lcd_strcatc(buf, 16, 'g'), 16);
    EXPECT_STREQ(buf, "0123456789abcdef");
    EXPECT_EQ(lcd_strcatc(buf, 20, 'g'), 17);
    EXPECT_STREQ(buf, "0123456789abcdefg");
    EXPECT_EQ(lcd_strcatc(nullptr, 20, 'g'), 0);
}

// --- screen ring

TEST(PanelRing, AddClearDelete)
{
    lcd_screen *s = lcd_menucreate();
    EXPECT_EQ(s->type, LCD_MENU);
    EXPECT_EQ(s->statusrow, -1);
    // Added with a last argument of 1, these entries leave top and selected on the first one. The
    // fourth, added with 0, moves both to itself at the tail.
    for (int i = 1; i <= 3; i++)
        ASSERT_EQ(lcd_menuaddentry(s, i, "x", 1), 1);
    EXPECT_EQ(s->top, s->head);
    EXPECT_EQ(s->selected, s->head);
    EXPECT_EQ(lcd_menuaddentry(s, 4, "fourth\xC3\xA9", 0), 1);
    EXPECT_EQ(s->count, 4);
    EXPECT_EQ(s->top, s->tail);
    EXPECT_EQ(s->selected, s->tail);
    // len counts characters, not bytes: six letters and one two-byte character make 7, while the
    // text takes 8 bytes.
    EXPECT_EQ(s->tail->len, 7);
    // The entries form a closed ring, so tail and head point at each other and walking it needs a
    // stop condition other than null.
    EXPECT_EQ(s->tail->next, s->head);
    EXPECT_EQ(s->head->prev, s->tail);
    EXPECT_EQ(lcd_menuaddentry(s, 5, nullptr, 0), 0);
    EXPECT_EQ(lcd_menuaddentry(nullptr, 5, "x", 0), 0);

    EXPECT_EQ(lcd_menuclear(s), 1);
    EXPECT_EQ(s->count, 0);
    EXPECT_EQ(s->head, nullptr);
    EXPECT_EQ(s->selected, nullptr);
    // Adding after a clear must build the ring afresh: the only entry is head, tail, top and
    // selected at once, and is its own neighbour.
    ASSERT_EQ(lcd_menuaddentry(s, 9, "again", 1), 1);
    EXPECT_TRUE(s->head == s->tail && s->top == s->head && s->selected == s->head);
    EXPECT_EQ(s->head->next, s->head);
    EXPECT_EQ(lcd_menuclear(nullptr), 0);
    lcd_delete(s);
    lcd_delete(nullptr);
    EXPECT_EQ(lcd_fetch(nullptr, 0, 0), 1);
}

// --- device layer

struct PanelDevice : PanelTest {};

TEST_F(PanelDevice, BrightnessContrastScaling)
{
    // Brightness is a percentage, clamped to 0..100 and scaled to 0..31 with the fraction dropped:
    // 80 * 31 / 100 is 24.8, sent as 24. Contrast is clamped the same way but sent unscaled, so
    // 120 goes out as 100.
    lcd_brightness(80);
    lcd_brightness(150);
    lcd_brightness(-5);
    lcd_contrast(50);
    lcd_contrast(120);
    EXPECT_EQ(requests(), (Rows{"BRIGHTNESS 24 = 0", "BRIGHTNESS 31 = 0", "BRIGHTNESS 0 = 0",
                                "CONTRAST 50 = 0", "CONTRAST 100 = 0"}));
    // Without the capability bit the call returns 0 before any request reaches the driver.
    lcd.caps &= ~(LCD_CAP_BRIGHTNESS | LCD_CAP_CONTRAST);
    clear_trace();
    EXPECT_EQ(lcd_brightness(80), 0);
    EXPECT_EQ(lcd_contrast(80), 0);
    EXPECT_EQ(requests(), Rows{});
}

// Each probe sets its own bit unless the driver answers ENOSYS; the driver's own bits stay.
TEST_F(PanelDevice, ProbeBits)
{
    struct {
        const char *request;
        unsigned bit;
    } probes[] = {
        {"BRIGHTNESS", LCD_CAP_BRIGHTNESS}, {"CONTRAST", LCD_CAP_CONTRAST},
        {"REQ9", LCD_CAP_REQ9},             {"REQ10", LCD_CAP_REQ10},
        {"ICONS", LCD_CAP_ICONS},           {"CLOCKLABELS", LCD_CAP_HWCLOCK},
    };
    // These are the seven bits, 5 to 11, that a start adds when no probe answers ENOSYS. They do
    // not overlap the 0x3 that the simulated driver reports itself.
    const unsigned all = 0xFE0;
    setenv("LCDSIM_CAPS", "0x3", 1);
    for (const auto &p : probes) {
        // The failure has to be in the environment before start, since the probes run during
        // start. EIO below shows that an error other than ENOSYS still counts as support.
        setenv("LCDSIM_FAIL", (std::string(p.request) + ":ENOSYS").c_str(), 1);
        start(16, 4);
        EXPECT_EQ(lcd_capabilities(), (0x3 | all) & ~p.bit) << p.request;
        setenv("LCDSIM_FAIL", (std::string(p.request) + ":EIO").c_str(), 1);
        start(16, 4);
        EXPECT_EQ(lcd_capabilities(), 0x3 | all) << p.request;
    }
}

TEST_F(PanelDevice, Icons)
{
    // Icon n is bit n - 1 of a mask that is sent whole: icon 3 gives 0x004, and adding icon 9
    // gives 0x104. Icon 10 starts a second mask at 0x1 with a request of its own. Numbers outside
    // 1..11 are refused.
    EXPECT_EQ(lcd_seticon(3, 1), 1);
    EXPECT_EQ(lcd_seticon(9, 1), 1);
    EXPECT_EQ(lcd_seticon(10, 1), 1);
    EXPECT_EQ(lcd_seticon(3, 2), 1);  // anything but 1 switches off
    EXPECT_EQ(lcd_seticon(12, 1), 0);
    EXPECT_EQ(lcd_seticon(0, 1), 0);
    EXPECT_EQ(requests(), (Rows{"ICONS 0x004 = 0", "ICONS 0x104 = 0", "AUXICONS 0x1 = 0",
                                "ICONS 0x100 = 0"}));
    EXPECT_EQ(lcd_geticon(9), 1);
    EXPECT_EQ(lcd_geticon(3), 0);
    EXPECT_EQ(lcd_geticon(10), 1);
    EXPECT_EQ(lcd_geticon(12), 0);
    // A driver without icons 10 and 11: the state changes but nothing is sent.
    setenv("LCDSIM_AUXICONS", "0", 1);
    start(16, 4);
    unsetenv("LCDSIM_AUXICONS");
    EXPECT_FALSE(lcd_capabilities() & LCD_CAP_AUXICONS);
    EXPECT_EQ(lcd_seticon(11, 1), 1);
    EXPECT_EQ(lcd_geticon(11), 1);
    EXPECT_EQ(requests(), Rows{});
}

TEST_F(PanelDevice, ExitKeepsGeometryAndDropsRows)
{
    unsigned caps = lcd_capabilities();
    lcd_exit();
    EXPECT_EQ(lcd_hwgetscreen(), nullptr);
    EXPECT_EQ(lcd_hwgetselrows(), nullptr);
    EXPECT_EQ(lcd_width(), 16);
    EXPECT_EQ(lcd_height(), 4);
    EXPECT_EQ(lcd_capabilities(), caps);
    // Row 0 is still inside the kept geometry, so the bounds alone would let this through; the
    // call must notice that the rows are gone. The same holds for the clear that follows.
    EXPECT_EQ(lcd_hwputline(0, "x", LCD_ROW_PLAIN), 0);
    lcd_hwclearscr();
    EXPECT_EQ(requests(), Rows{});
}

TEST_F(PanelDevice, ShadowRowsAndCursor)
{
    EXPECT_EQ(lcd_hwputline(4, "x", LCD_ROW_PLAIN), 0);
    EXPECT_EQ(lcd_hwputline(-1, "x", LCD_ROW_PLAIN), 0);
    // An unknown row mode returns 0, yet the text is stored and the row is plain.
    EXPECT_EQ(lcd_hwputline(0, "x", 12), 0);
    EXPECT_EQ(rows()[0], "x");
    EXPECT_EQ(lcd.selrows[0], LCD_ROW_PLAIN);
    EXPECT_EQ(lcd_hwputline(1, "sel", LCD_ROW_SELECTED), 1);
    EXPECT_EQ(lcd.selrows[1], LCD_ROW_SELECTED);
    // A row holds three bytes per column, 48 on this display. The 53 bytes are cut to that, and
    // the call still reports 1.
    std::string big(3 * 16 + 5, 'q');
    EXPECT_EQ(lcd_hwputline(2, big.c_str(), LCD_ROW_PLAIN), 1);
    EXPECT_EQ(rows()[2], std::string(48, 'q'));

    EXPECT_EQ(lcd_hwcursor(5, 1, 1), 1);
    // The three refused calls leave position and mode as the first call set them, which the checks
    // below confirm. Column 16 is one past the last, 15.
    EXPECT_EQ(lcd_hwcursor(3, 2, 0), 0);
    EXPECT_EQ(lcd_hwcursor(16, 0, 0), 0);
    EXPECT_EQ(lcd_hwcursor(-1, 0, 0), 0);
    EXPECT_EQ(lcd.cursor_x, 5);
    EXPECT_EQ(lcd.cursor_y, 1);
    EXPECT_EQ(lcd.cursor_mode, LCD_CURSOR_SHOWN);
    EXPECT_EQ(lcd_hwcursor(7, 0, 5), 1);  // unknown mode keeps the mode
    EXPECT_EQ(lcd.cursor_mode, LCD_CURSOR_SHOWN);

    lcd_hwclearscr();
    EXPECT_EQ(rows(), (Rows{"", "", "", ""}));
    EXPECT_EQ(modes(), (std::vector<int>{10, 10, 10, 10}));
    EXPECT_EQ(lcd.cursor_mode, LCD_CURSOR_HIDDEN);
    // The text, cursor and clear calls above change only the shadow state, so the trace holds this
    // one REFRESH. It also shows that the clear moved the cursor back to 0,0.
    EXPECT_EQ(lcd_hwrefresh(), 1);
    EXPECT_EQ(requests(), Rows{"REFRESH cursor=0,0,hidden rows=\"\"|\"\"|\"\"|\"\" "
                               "modes=10,10,10,10 = 0"});
}

TEST_F(PanelDevice, HardwareClock)
{
    struct tm now = {};
    now.tm_hour = 7;
    now.tm_min = 4;
    now.tm_sec = 9;
    std::string title(40, 't');
    // The labels go out in a request ahead of the clock itself. The null alarm time is sent as
    // alarm=0 00:00 despite the 5 after it, and the 40-character title is cut to 31.
    EXPECT_EQ(lcd_hwclock(&now, 1, nullptr, 5, "AM", "PM", title.c_str()), 1);
    EXPECT_EQ(requests(), (Rows{"CLOCKLABELS \"AM\" \"PM\" = 0",
                                "CLOCK 07:04:09 flag=1 alarm=0 00:00 title=\"" +
                                    std::string(31, 't') + "\" = 0"}));
    lcd.caps &= ~LCD_CAP_HWCLOCK;
    clear_trace();
    EXPECT_EQ(lcd_hwclock(&now, 0, nullptr, 0, "AM", "PM", "x"), 0);
    EXPECT_EQ(requests(), Rows{});
}

TEST_F(PanelDevice, FailedRequestLogsAtLevel3)
{
    setenv("LCDSIM_FAIL", "BRIGHTNESS:EIO", 1);
    log_init(nullptr, LOG_TO_STDERR, 3, 0);
    // Capturing starts once the level is 3 and ends before it is put back to 2, so the exact
    // comparison below covers the one message of this call and would fail on a second.
    CaptureStderr();
    EXPECT_EQ(lcd_brightness(50), 0);
    std::string err = GetCapturedStderr();
    log_init(nullptr, 0, 2, 0);
    EXPECT_EQ(err, "[inf] lcd_hwdoio SLCD_doioctl failed: dir=2, type=76, nr=13, size=4, err=" +
                       std::string(strerror(EIO)) + " \n");
}

// --- frames

struct PanelFrame : PanelTest {};

TEST_F(PanelFrame, CreateAndSetLines)
{
    lcd_screen *f = lcd_framecreate();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, LCD_FRAME);
    EXPECT_EQ(f->count, 4);
    EXPECT_EQ(f->top, f->head);
    EXPECT_EQ(f->selected, f->head);
    EXPECT_EQ(f->tail->id, 3);
    EXPECT_EQ(lcd_framesetline(f, 2, "two"), 1);
    EXPECT_EQ(lcd_framesetline(f, 7, "seven"), 0);
    EXPECT_STREQ(f->head->next->next->text, "two");
    // Formatted text may be up to 255 bytes long. One byte more is refused as a whole, not cut,
    // and the line keeps its previous text.
    std::string s255(255, 'a'), s256(256, 'b');
    EXPECT_EQ(lcd_frameprintf(f, 1, "%s", s255.c_str()), 1);
    EXPECT_EQ(lcd_frameprintf(f, 1, "%s", s256.c_str()), 0);
    EXPECT_EQ(f->head->next->text, s255);
    EXPECT_EQ(lcd_frameprintf(f, 0, "%d-%s", 4, "x"), 1);
    EXPECT_STREQ(f->head->text, "4-x");
    EXPECT_EQ(lcd_framestatus(f, 3, 1), 1);
    EXPECT_EQ(f->statusrow, 3);
    EXPECT_EQ(f->statusstyle, 1);
    lcd_delete(f);
    // A null frame ends the process with a fatal message, unlike lcd_menuaddentry, which returns 0
    // for a null screen. The brackets are escaped because the expected text is a regular
    // expression.
    EXPECT_DEATH(lcd_framesetline(nullptr, 0, "x"),
                 "\\[ftl\\] lcd_frames NULL handle / text passed to function");
}

TEST_F(PanelFrame, Bar)
{
    const std::string F = glyph(7), H = glyph(6), S1 = glyph(9);
    auto rep = [](const std::string &s, int n) {
        std::string out;
        for (int i = 0; i < n; i++)
            out += s;
        return out;
    };
    // The two end marks leave 14 of the 16 columns, or 28 half steps. A value of 25 in 0..100
    // makes 7 halves, drawn as three full glyphs and a half one; 11 makes 3, one full and one
    // half. Style 1 has no half glyph, so 25 shows three. Values outside the range are clamped to
    // an empty or a full bar.
    struct {
        int value, style;
        std::string inner;
    } cases[] = {
        {50, 0, rep(F, 7) + std::string(7, ' ')},
        {25, 0, rep(F, 3) + H + std::string(10, ' ')},
        {10, 0, std::string(14, ' ')},
        {11, 0, F + H + std::string(12, ' ')},
        {100, 0, rep(F, 14)},
        {250, 0, rep(F, 14)},
        {-3, 0, std::string(14, ' ')},
        {25, 1, rep(S1, 3) + std::string(11, ' ')},
        {50, 1, rep(S1, 7) + std::string(7, ' ')},
    };
    lcd_screen *f = lcd_framecreate();
    for (const auto &c : cases) {
        EXPECT_EQ(lcd_framebar(f, 1, 0, 100, c.value, c.style), 1);
        EXPECT_EQ(std::string(f->head->next->text), "|" + c.inner + "|") << c.value;
        EXPECT_EQ(f->head->next->len, 16);
    }
    EXPECT_EQ(lcd_framebar(f, 1, 5, 5, 5, 0), 1);  // empty range: empty bar
    EXPECT_EQ(std::string(f->head->next->text), "|" + std::string(14, ' ') + "|");
    lcd_delete(f);
}

// A screen made before the layer was restarted on a wider display keeps the work line
// it was given: the bar and the options row are cut to it, never written past it.
TEST_F(PanelFrame, WorkLineKeepsItsSizeAcrossARestart)
{
    // Both screens must be created before start(40, 4): their work lines are then sized for 16
    // columns, 3 * 16 = 48 bytes, while the refresh and the bar run on 40 columns.
    lcd_screen *f = lcd_framecreate();
    lcd_screen *q = lcd_yesnocreate("Alpha/Bravo/Charlie", "Q", 2);
    start(40, 4);
    EXPECT_EQ(lcd_framebar(f, 0, 0, 100, 100, 0), 1);
    EXPECT_LE(strlen(f->head->text), 3u * 16);
    EXPECT_EQ(f->head->text[0], '|');
    lcd_refresh(q);
    EXPECT_LE(rows()[1].size(), 3u * 16);
    EXPECT_EQ(rows()[1].substr(0, 12), "Alpha/Bravo/");
    lcd_delete(q);
    lcd_delete(f);
}

// --- renderer

struct PanelRender : PanelTest {
    void TearDown() override
    {
        // The fixed time is cleared here rather than at the end of a test, so it does not leak
        // into later tests even when a fatal assertion ends one early.
        fixed_time_clear();
        PanelTest::TearDown();
    }
};

// Expected marquee window: n characters from offset from, wrapping at the end of the text. It
// indexes bytes, so it suits single-byte text only, and s must not be empty because its size is
// the divisor.
std::string chars(const std::string &s, int from, int n)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += s[(from + i) % s.size()];
    return out;
}

TEST_F(PanelRender, MarqueeOf20CharactersOn16Columns)
{
    const std::string text = "ABCDEFGHIJKLMNOPQRST";
    lcd_screen *f = lcd_framecreate();
    lcd_framesetline(f, 0, text.c_str());
    lcd_framesetline(f, 1, "exactly16chars..");
    lcd_framesetline(f, 2, "seventeen chars..");
    // Every refresh moves a line that is too long by one character, each line wrapping at its own
    // length: the 20-character line is back at its start on refresh 20, the 17-character one on
    // refresh 17. The line of exactly 16 fits and never moves.
    for (int i = 0; i <= 20; i++) {
        lcd_refresh(f);
        EXPECT_EQ(rows()[0], chars(text, i % 20, 16)) << "refresh " << i;
        EXPECT_EQ(rows()[1], "exactly16chars..");
        EXPECT_EQ(rows()[2], chars("seventeen chars..", i % 17, 16));
    }
    EXPECT_EQ(chars(text, 5, 16), "FGHIJKLMNOPQRSTA");
    EXPECT_EQ(f->head->next->pos, 0);
    lcd_delete(f);
}

TEST_F(PanelRender, MarqueeOfMultiByteCharacters)
{
    // 18 characters of 1, 2 and 3 bytes.
    const std::vector<std::string> cs = {"a", "\xC3\xA9", "\xE2\x82\xAC"};
    std::string text;
    for (int i = 0; i < 18; i++)
        text += cs[i % 3];
    lcd_screen *f = lcd_framecreate();
    lcd_framesetline(f, 0, text.c_str());
    for (int i = 0; i < 18; i++) {
        lcd_refresh(f);
        std::string want;
        // The first modulo wraps round the 18 characters, the second picks the byte sequence. At
        // refresh 5 the last column is (5 + 15) % 18 = 2, the three-byte character.
        for (int k = 0; k < 16; k++)
            want += cs[(i + k) % 18 % 3];
        EXPECT_EQ(rows()[0], want) << "refresh " << i;
        EXPECT_EQ(lcd_strlen(lcd.rows[0]), 16);
    }
    lcd_delete(f);
}

TEST_F(PanelRender, StatusLine)
{
    // The row shows local time, so the zone is pinned to make the expected 09:05 independent of
    // the machine.
    setenv("TZ", "UTC", 1);
    tzset();
    fixed_time_set(1420448700);  // Mon 5 Jan 2015 09:05:00 UTC
    lcd_screen *f = lcd_framecreate();
    // With this bit set the plain form would be drawn whatever the style, so it is cleared for the
    // table and set again for the last check.
    lcd.caps &= ~LCD_CAP_ICONS;
    struct {
        int style;
        bool icons;
        std::string row;
    } cases[] = {
        {0, false, " 9: 5"},
        {1, true, " M   09:05 ZzzA"},
        {1, false, "     09:05     "},
        {2, true, " M   09:05 ZzzA"},
    };
    for (const auto &c : cases) {
        // The icon state is kept in the layer even though the display cannot show it; the status
        // row draws its letters from that state. Icons that are off become blanks, so the time
        // stays in the same columns.
        lcd_seticon(6, c.icons);
        lcd_seticon(7, c.icons);
        lcd_seticon(8, c.icons);
        lcd_framestatus(f, 3, c.style);
        lcd_refresh(f);
        EXPECT_EQ(rows()[3], c.row) << c.style << c.icons;
    }
    // A display with icons of its own always gets the plain form.
    lcd.caps |= LCD_CAP_ICONS;
    lcd_refresh(f);
    EXPECT_EQ(rows()[3], " 9: 5");
    lcd_delete(f);
}

TEST_F(PanelRender, NothingSentForNullOrEmptyScreen)
{
    lcd_screen *f = lcd_framecreate();
    lcd_framesetline(f, 0, "shown");
    lcd_refresh(f);
    EXPECT_EQ(lcd_currentscreen, f);
    lcd_screen *empty = lcd_menucreate();
    // Emptying the trace after the first refresh lets the check below see only requests caused by
    // the null and the empty screen. Both blank the shadow rows without sending them and leave
    // lcd_currentscreen on f.
    clear_trace();
    lcd_refresh(nullptr);
    lcd_refresh(empty);
    EXPECT_EQ(requests(), Rows{});
    EXPECT_EQ(lcd_currentscreen, f);
    EXPECT_EQ(rows(), (Rows{"", "", "", ""}));
    lcd_delete(empty);
    lcd_delete(f);
    EXPECT_EQ(lcd_currentscreen, nullptr);  // deleting the current screen forgets it
    // The tick redraws the current screen, so after the delete it must find none and do nothing
    // rather than use freed memory.
    lcd_tick();
    EXPECT_EQ(requests(), Rows{});
}

TEST_F(PanelRender, TickScrollsFrames)
{
    lcd_screen *f = lcd_framecreate();
    lcd_framesetline(f, 0, "ABCDEFGHIJKLMNOPQ");
    lcd_refresh(f);
    // The refresh drew offset 0; each tick redraws the current screen one character further. By
    // the second tick the 17-character text has wrapped and A follows Q.
    lcd_tick();
    EXPECT_EQ(rows()[0], "BCDEFGHIJKLMNOPQ");
    lcd_tick();
    EXPECT_EQ(rows()[0], "CDEFGHIJKLMNOPQA");
    lcd_delete(f);
}

// A display wider than 42 columns: windows are cut to what fits the 128-byte line
// buffer, at a character boundary.
TEST_F(PanelRender, WideDisplayNeverOverflowsLineBuffer)
{
    start(64, 2);
    std::string wide;
    for (int i = 0; i < 70; i++)
        wide += "\xE2\x82\xAC";
    std::string fits;
    for (int i = 0; i < 60; i++)
        fits += "\xF0\x9F\x98\x80";
    lcd_screen *f = lcd_framecreate();
    lcd_framesetline(f, 0, wide.c_str());
    lcd_framesetline(f, 1, fits.c_str());
    lcd_refresh(f);
    // One of the 128 bytes is for the terminator. 42 three-byte characters take 126, and a 43rd
    // would need 129. On the next row 31 four-byte characters take 124, as 32 would fill all 128.
    EXPECT_EQ(rows()[0], wide.substr(0, 42 * 3));
    EXPECT_EQ(rows()[1], fits.substr(0, 31 * 4));
    lcd_framesetline(f, 0, std::string(100, 'w').c_str());
    lcd_refresh(f);
    // With single-byte text the 64 columns are the limit, not the buffer.
    EXPECT_EQ(rows()[0], std::string(64, 'w'));
    lcd_delete(f);
}

}  // namespace
