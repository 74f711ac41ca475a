// Menus, text input, yes/no and clock screens and the debug dumps, drawn on the
// linked-in driver simulator.
#include "panel/lcd.h"
#include "panel/log_varnel.h"
#include "tests/panel/fixed_time.h"
#include "tests/panel/panel_fixture.h"

#include <cstring>
#include <string>
#include <vector>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using Rows = std::vector<std::string>;

namespace {

// Each constant holds one custom cell. In selection strings DEL appears as these glyphs (DEL_D is
// the first of its three), while the item row shows it as plain letters, so expected rows spell
// "DEL" and "END" normally and use glyphs only for the two arrows.
const std::string DEL_D = glyph(3), DEL_E = glyph(4), DEL_L = glyph(5);
const std::string LEFT = glyph(8), RIGHT = glyph(9);
const std::string END_E = glyph(0), END_N = glyph(1), END_D = glyph(2);

// --- menus

struct PanelMenu : PanelTest {
    // Stays null until fill runs, so TearDown and the first pass of a loop may hand a null screen
    // to lcd_delete.
    lcd_screen *m = nullptr;
    void TearDown() override
    {
        lcd_delete(m);
        PanelTest::TearDown();
    }
    // Ids are the position plus one, so expected ids can be read off the list. The old menu is not
    // released here: a test that fills twice has to call lcd_delete(m) first or the earlier menu
    // leaks.
    void fill(std::vector<const char *> texts)
    {
        m = lcd_menucreate();
        for (size_t i = 0; i < texts.size(); i++)
            lcd_menuaddentry(m, static_cast<int>(i) + 1, texts[i], 1);
    }
    // Drawing has a side effect: a selected entry wider than the display moves on by one character
    // per refresh, so two calls in a row can return different rows.
    Rows drawn()
    {
        lcd_refresh(m);
        return rows();
    }
};

// With three entries on four rows the view never has to move. PREV on the first entry wraps to the
// last, id 3, and only the highlight changes place.
TEST_F(PanelMenu, FewerEntriesThanRows)
{
    fill({"one", "two", "three"});
    EXPECT_EQ(drawn(), (Rows{"one", "two", "three", ""}));
    // 13 marks the selected row; plain rows, including the unused fourth one, have 10.
    EXPECT_EQ(modes(), (std::vector<int>{13, 10, 10, 10}));
    EXPECT_EQ(lcd_menucontrol(m, LCD_CMD_PREV), 1);
    EXPECT_EQ(lcd_menugetselid(m), 3);
    EXPECT_STREQ(lcd_menugetsels(m), "three");
    EXPECT_EQ(drawn(), (Rows{"one", "two", "three", ""}));
    EXPECT_EQ(modes(), (std::vector<int>{10, 10, 13, 10}));
    EXPECT_EQ(lcd.cursor_mode, LCD_CURSOR_HIDDEN);
}

// The view moves just far enough to keep the selection visible. Five steps forward reach 6 with
// the view at 3-6; the sixth wraps to entry 1 and scrolls once more, giving 4, 5, 6, 1. One step
// back from the start makes 6 the top row, and a following step forward leaves that view alone
// because entry 1 is already on it. Command 5 is unknown: it moves nothing, yet still returns 1.
TEST_F(PanelMenu, ViewFollowsSelectionBothWays)
{
    struct {
        std::vector<int> commands;
        int selected;
        Rows rows;
    } cases[] = {
        {{1, 1, 1}, 4, {"1", "2", "3", "4"}},
        {{1, 1, 1, 1}, 5, {"2", "3", "4", "5"}},
        {{1, 1, 1, 1, 1, 1}, 1, {"4", "5", "6", "1"}},
        {{0}, 6, {"6", "1", "2", "3"}},
        {{0, 0, 0, 0}, 3, {"3", "4", "5", "6"}},
        {{0, 1}, 1, {"6", "1", "2", "3"}},
        {{5}, 1, {"1", "2", "3", "4"}},
    };
    for (const auto &c : cases) {
        lcd_delete(m);
        fill({"1", "2", "3", "4", "5", "6"});
        for (int cmd : c.commands)
            EXPECT_EQ(lcd_menucontrol(m, cmd), 1);
        EXPECT_EQ(lcd_menugetselid(m), c.selected);
        EXPECT_EQ(drawn(), c.rows) << c.commands.size();
    }
}

// Both texts have 18 characters on 16 columns. The selected row is drawn as a 16-character window,
// while the other is handed over at full length, which is why the expected rows differ in size.
TEST_F(PanelMenu, OnlyTheSelectedEntryScrolls)
{
    fill({"ABCDEFGHIJKLMNOPQR", "abcdefghijklmnopqr"});
    // The first draw shows the window at "A" and moves it on, so the next one starts at "B".
    drawn();
    EXPECT_EQ(drawn(), (Rows{"BCDEFGHIJKLMNOPQ", "abcdefghijklmnopqr", "", ""}));
    EXPECT_EQ(lcd_menucontrol(m, 7), 1);  // unknown command: restarts the scrolling only
    EXPECT_EQ(lcd_menugetselid(m), 1);
    EXPECT_EQ(drawn()[0], "ABCDEFGHIJKLMNOP");
    // A newly selected entry starts at its first character, and the entry left behind goes back to
    // its full text.
    lcd_menucontrol(m, LCD_CMD_NEXT);
    EXPECT_EQ(drawn(), (Rows{"ABCDEFGHIJKLMNOPQR", "abcdefghijklmnop", "", ""}));
}

// Sorting relinks the entries but keeps the selection on the same entry, not the same position:
// "fig" stays selected with id 3. It also becomes the top row, so the picture starts at "fig" and
// wraps round to "apple".
TEST_F(PanelMenu, Sort)
{
    fill({"pear", "apple", "fig"});
    lcd_menucontrol(m, LCD_CMD_PREV);  // fig
    lcd_menusort(m);
    EXPECT_STREQ(m->head->text, "apple");
    EXPECT_STREQ(m->head->next->text, "fig");
    EXPECT_STREQ(m->tail->text, "pear");
    // The entries form a ring, and moving or drawing past the end relies on it, so both closing
    // links must be right after the sort.
    EXPECT_EQ(m->tail->next, m->head);
    EXPECT_EQ(m->head->prev, m->tail);
    EXPECT_STREQ(lcd_menugetsels(m), "fig");
    EXPECT_EQ(lcd_menugetselid(m), 3);
    EXPECT_EQ(drawn(), (Rows{"fig", "pear", "apple", ""}));
}

// Equal texts keep their insertion order: 3 before 6, and 1 before 4. The accented word starts
// with byte 0xC3, 195 unsigned, so it sorts after "b" (98); compared as signed char it would be
// negative and come before "Z".
TEST_F(PanelMenu, SortIsStableAndByUnsignedBytes)
{
    fill({"b", "\xC3\xA9t\xC3\xA9", "a", "b", "Z", "a"});
    lcd_menusort(m);
    std::vector<std::pair<int, std::string>> order;
    // The ring has no null end, so the walk is bounded by the entry count.
    lcd_line *l = m->head;
    for (int i = 0; i < m->count; i++, l = l->next)
        order.push_back({l->id, l->text});
    EXPECT_EQ(order, (std::vector<std::pair<int, std::string>>{
                         {5, "Z"}, {3, "a"}, {6, "a"}, {1, "b"}, {4, "b"}, {2, "\xC3\xA9t\xC3\xA9"}}));
    EXPECT_EQ(m->top, m->selected);

    lcd_delete(m);
    fill({"x", "x"});
    lcd_menusort(m);
    EXPECT_EQ(m->head->id, 1);
    EXPECT_EQ(m->tail->id, 2);
    lcd_delete(m);
    fill({"only"});
    lcd_menusort(m);
    EXPECT_EQ(m->head->id, 1);
    // A single entry is its own neighbour, also after sorting.
    EXPECT_EQ(m->head->next, m->head);
}

// An empty menu answers with 0, -1 and an empty string rather than null, and sorting it must
// simply return. A null handle is fatal: the process exits with code 1, so that call is run in a
// child process by EXPECT_EXIT. The function name in the message is cut to ten characters.
TEST_F(PanelMenu, EmptyMenu)
{
    fill({});
    EXPECT_EQ(lcd_menucontrol(m, LCD_CMD_NEXT), 0);
    EXPECT_EQ(lcd_menugetselid(m), -1);
    EXPECT_STREQ(lcd_menugetsels(m), "");
    lcd_menusort(m);
    EXPECT_EXIT(lcd_menucontrol(nullptr, 0), testing::ExitedWithCode(1),
                "\\[ftl\\] lcd_menuco NULL handle passed to function");
}

// --- text input

struct PanelInput : PanelTest {
    // The screen edits this buffer in place, so tests read the typed text straight from here. It
    // is larger than the biggest limit used, 200.
    char buf[256] = {};
    lcd_screen *in = nullptr;
    void TearDown() override
    {
        lcd_delete(in);
        PanelTest::TearDown();
    }
    // The text is copied in before the screen is made because the initial cursor is taken from it:
    // "abc" starts at 3. A failed ASSERT_NE leaves only this helper; the calling test goes on.
    void create(const char *selection, const char *start, int maxlen)
    {
        lcd_delete(in);
        snprintf(buf, sizeof buf, "%s", start);
        in = lcd_inputcreate(selection, buf, maxlen);
        ASSERT_NE(in, nullptr);
    }
    // Expects 0, meaning input continues, for each step. SELECT on END returns 1 and has to be
    // sent directly.
    void go(int command, int times = 1)
    {
        for (int i = 0; i < times; i++)
            EXPECT_EQ(lcd_inputcontrol(in, command), 0);
    }
    // Moves from END to the n-th character of the selection and takes it.
    void type(int n, int times = 1)
    {
        // END comes just before the first character, hence n + 1 steps: type(0) moves one item.
        // Going back by the same count ends on END again, so calls can follow one another. n
        // counts characters, not bytes.
        go(LCD_CMD_NEXT, n + 1);
        go(LCD_CMD_SELECT, times);
        go(LCD_CMD_PREV, n + 1);
    }
    std::string row0()
    {
        lcd_refresh(in);
        return rows()[0];
    }
};

// The items form a ring: END, the letters, DEL, cursor left, cursor right, and END again. The row
// turns under a fixed middle, so stepping to "a" shifts everything left. A selected letter is
// drawn in angle brackets, a selected word between blanks.
TEST_F(PanelInput, ItemRow)
{
    create("abc", "", 8);
    EXPECT_EQ(row0(), "DEL" + LEFT + RIGHT + " END " + "abcDE ");
    EXPECT_EQ(lcd_strlen(lcd.rows[0]), 16);
    EXPECT_EQ(lcd.selrows[0], LCD_ROW_SELECTED);
    go(LCD_CMD_NEXT);
    EXPECT_EQ(row0(), LEFT + RIGHT + "END <a> bcDEL ");
    // Back from END: cursor right, cursor left, DEL, never an inner letter.
    go(LCD_CMD_PREV);
    // DEL is three glyphs but a single stop. One more step back from its first glyph lands on "c",
    // not on another part of the word.
    const std::string want[] = {RIGHT, LEFT, DEL_D, "c"};
    for (const std::string &item : want) {
        go(LCD_CMD_PREV);
        EXPECT_EQ(std::string(lcd_getutf8char(in->selection, in->selpos)), item);
    }
    // On "c" the word DEL has no blanks around it; they appear when the next step selects it.
    EXPECT_EQ(row0().find(" DEL "), std::string::npos);
    go(LCD_CMD_NEXT);
    EXPECT_NE(row0().find(" DEL "), std::string::npos);
}

TEST_F(PanelInput, TypingAndDeleting)
{
    create("abc", "", 8);
    type(0, 3);
    EXPECT_STREQ(buf, "aaa");
    EXPECT_EQ(in->cursor, 3);
    // Three steps back from END pass cursor right and cursor left and stop on DEL. The three NEXT
    // steps further down undo this.
    go(LCD_CMD_PREV, 3);  // DEL
    go(LCD_CMD_SELECT);
    EXPECT_STREQ(buf, "aa");
    EXPECT_EQ(in->cursor, 2);
    go(LCD_CMD_NEXT, 3);
    EXPECT_EQ(lcd_inputcontrol(in, LCD_CMD_SELECT), 1);  // END
    EXPECT_STREQ(buf, "aa");
    EXPECT_EQ(in->cursor, 2);
    EXPECT_EQ(in->offset, 0);
    // A null handle gives the same 1 as END, so a loop waiting for the end of input stops.
    EXPECT_EQ(lcd_inputcontrol(nullptr, LCD_CMD_SELECT), 1);
}

// The walk never returns to END, so each single PREV continues from the item before: right, left,
// DEL, y.
TEST_F(PanelInput, CursorItems)
{
    create("xy", "abc", 16);
    EXPECT_EQ(in->cursor, 3);
    go(LCD_CMD_PREV);  // cursor right, at the end already
    go(LCD_CMD_SELECT);
    EXPECT_EQ(in->cursor, 3);
    go(LCD_CMD_PREV);  // cursor left
    // One step more than the text has characters; the cursor stops at 0.
    go(LCD_CMD_SELECT, 4);
    EXPECT_EQ(in->cursor, 0);
    go(LCD_CMD_PREV);  // DEL at the start deletes nothing
    go(LCD_CMD_SELECT);
    EXPECT_STREQ(buf, "abc");
    go(LCD_CMD_PREV);  // y
    go(LCD_CMD_SELECT);
    EXPECT_STREQ(buf, "yabc");
    EXPECT_EQ(in->cursor, 1);
    lcd_refresh(in);
    EXPECT_EQ(rows()[1], "yabc");
    // The cursor is shown on the character before the insert position, so position 1 gives column
    // 0.
    EXPECT_EQ(lcd.cursor_x, 0);
    EXPECT_EQ(lcd.cursor_y, 1);
    EXPECT_EQ(lcd.cursor_mode, LCD_CURSOR_SHOWN);
}

// The limit includes the terminating zero, so 8 allows 7 characters and 1 allows none. A limit of
// 200 is still held to 127 characters. Further SELECTs on a full text are ignored and return 0
// like the others.
TEST_F(PanelInput, LengthLimits)
{
    struct {
        int maxlen;
        size_t typed;
    } cases[] = {{1, 0}, {2, 1}, {8, 7}, {200, 127}};
    for (const auto &c : cases) {
        create("a", "", c.maxlen);
        type(0, 150);
        EXPECT_EQ(strlen(buf), c.typed) << c.maxlen;
    }
    // Refused inputs give null: a limit of zero, and a selection of 104 bytes. 103 bytes are
    // accepted.
    EXPECT_EQ(lcd_inputcreate("a", buf, 0), nullptr);
    std::string sel(104, 's');
    EXPECT_EQ(lcd_inputcreate(sel.c_str(), buf, 8), nullptr);
    sel.pop_back();
    lcd_screen *ok = lcd_inputcreate(sel.c_str(), buf, 8);
    EXPECT_NE(ok, nullptr);
    lcd_delete(ok);
    char text[8] = "abc";
    // The return value is the new cursor position. A character goes in at the position and moves
    // it on; character 0 deletes the one before the position and moves it back, or does nothing at
    // 0.
    EXPECT_EQ(lcd_insertchar(text, 1, 'x', 8), 2);
    EXPECT_STREQ(text, "axbc");
    EXPECT_EQ(lcd_insertchar(text, 2, 0, 8), 1);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(lcd_insertchar(text, 0, 0, 8), 0);
    // "abc" and its zero already fill a limit of 4, so "d" is dropped and the position stays at 3.
    EXPECT_EQ(lcd_insertchar(text, 3, 'd', 4), 3);
    EXPECT_STREQ(text, "abc");
    // A null text changes nothing.
    EXPECT_EQ(lcd_insertchar(nullptr, 2, 'x', 8), 2);
    EXPECT_EQ(lcd_insertchar(nullptr, 2, 0, 8), 2);
}

// offset is the first text position shown, and the cursor column is cursor - offset - 1. Sixteen
// characters fit: 16 - 0 - 1 = 15. The seventeenth moves the view to 2, so the column becomes 17 -
// 2 - 1 = 14.
TEST_F(PanelInput, OffsetOn16Columns)
{
    create("a", "", 64);
    type(0, 16);
    EXPECT_EQ(in->offset, 0);
    lcd_refresh(in);
    EXPECT_EQ(lcd.cursor_x, 15);
    type(0, 1);
    EXPECT_EQ(in->cursor, 17);
    EXPECT_EQ(in->offset, 2);
    // Same length as the 17 typed letters, so cursor and offset stay valid while the row now
    // reveals where the view starts.
    strcpy(buf + 0, "0123456789abcdefg");
    lcd_refresh(in);
    EXPECT_EQ(rows()[1], "23456789abcdefg");
    EXPECT_EQ(lcd.cursor_x, 14);

    create("a", "01234567890123456789", 64);
    EXPECT_EQ(in->cursor, 20);
    // A new screen puts the view at cursor - 15, here 20 - 15 = 5.
    EXPECT_EQ(in->offset, 5);
    go(LCD_CMD_PREV, 2);  // cursor left, back to the start of the text
    go(LCD_CMD_SELECT, 20);
    EXPECT_EQ(in->cursor, 0);
    EXPECT_EQ(in->offset, 0);
    go(LCD_CMD_NEXT);  // cursor right, to the end again
    go(LCD_CMD_SELECT, 20);
    EXPECT_EQ(in->cursor, 20);
    // The offset depends on the way taken, so it is 4 here and not 5. That fits a view which jumps
    // to cursor - 15 once the cursor passes its 16 columns: 17 gives 2, 19 gives 4, and 20 still
    // fits.
    EXPECT_EQ(in->offset, 4);
}

// Without text there is no character to put the cursor on, so refresh leaves it where it was. It
// is first moved to column 3 of row 0 to tell this apart from a reset to the text row.
TEST_F(PanelInput, EmptyTextKeepsTheLastCursor)
{
    lcd_hwcursor(3, 0, 0);
    create("ab", "", 8);
    lcd_refresh(in);
    EXPECT_EQ(lcd.cursor_x, 3);
    EXPECT_EQ(lcd.cursor_y, 0);
    EXPECT_EQ(rows()[1], "");
}

// Rows 0 and 1 belong to the items and the text and are refused with 0, as are rows the display
// lacks, such as row 2 of a two-row one.
TEST_F(PanelInput, LowerLines)
{
    create("ab", "", 8);
    EXPECT_EQ(lcd_inputsetline(in, 1, "x"), 0);
    EXPECT_EQ(lcd_inputsetline(in, 0, "x"), 0);
    EXPECT_EQ(lcd_inputsetline(in, 2, "Name?"), 1);
    EXPECT_EQ(lcd_inputprintf(in, 3, "%d left", 8), 1);
    // A formatted text of 256 characters is refused whole; the row keeps "8 left".
    EXPECT_EQ(lcd_inputprintf(in, 3, "%s", std::string(256, 'x').c_str()), 0);
    EXPECT_EQ(lcd_inputsetline(nullptr, 2, "x"), 0);
    lcd_refresh(in);
    EXPECT_EQ(rows()[2], "Name?");
    EXPECT_EQ(rows()[3], "8 left");
    start(16, 2);
    create("ab", "", 8);
    EXPECT_EQ(lcd_inputsetline(in, 2, "x"), 0);
}

// Multi-byte selection characters are typed, deleted and stepped over whole.
TEST_F(PanelInput, MultiByteCharacters)
{
    create("\xC3\xA9\xE2\x82\xAC", "", 16);
    EXPECT_EQ(row0(), "DEL" + LEFT + RIGHT + " END " + "\xC3\xA9\xE2\x82\xAC" + "DEL ");
    type(0);
    type(1, 2);
    EXPECT_STREQ(buf, "\xC3\xA9\xE2\x82\xAC\xE2\x82\xAC");
    // Cursor and buffer count bytes, columns count characters. The text is 2 + 3 + 3 = 8 bytes but
    // three characters, so the cursor is drawn in column 2.
    EXPECT_EQ(in->cursor, 8);
    lcd_refresh(in);
    EXPECT_EQ(lcd.cursor_x, 2);
    go(LCD_CMD_PREV, 2);  // cursor left
    go(LCD_CMD_SELECT);
    EXPECT_EQ(in->cursor, 5);
    go(LCD_CMD_PREV);  // DEL
    go(LCD_CMD_SELECT);
    // DEL removes the three bytes before position 5, the first euro sign, and leaves the cursor at
    // 2, behind the two-byte letter.
    EXPECT_STREQ(buf, "\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(in->cursor, 2);
    // No room for all bytes of a character: nothing is inserted.
    create("\xE2\x82\xAC", "ab", 5);
    // 2 bytes of text, 3 for the euro sign and the zero make 6, over the limit of 5.
    type(0);
    EXPECT_STREQ(buf, "ab");
}

// On a display wider than 42 columns the item row holds as many whole characters as
// fit in 127 bytes and ends at the first that does not: here the cursor-right glyph,
// after which a one-byte letter would still have fitted.
TEST_F(PanelInput, WideItemRowEndsAtTheFirstCharacterThatDoesNotFit)
{
    start(60, 2);
    std::string euros;
    for (int i = 0; i < 16; i++)
        euros += "\xE2\x82\xAC";
    create((euros + "ab").c_str(), "", 16);
    std::string row = row0();
    EXPECT_EQ(row, RIGHT + "END" + euros + "abDEL" + LEFT + RIGHT + " END " + euros + "abDEL" + LEFT);
    // An arrow glyph takes 3 bytes and the 16 euro signs 48: 3+3+48+2+3+3+3+5+48+2+3+3 = 126.
    // Another glyph would make 129.
    EXPECT_EQ(row.size(), 126u);
}

// --- yes/no

struct PanelYesNo : PanelTest {};

// The question goes on row 0 and the options on row 1, so extra lines start at row 2. An option
// index outside the list, 5 or -1, draws the row without brackets.
TEST_F(PanelYesNo, OptionsRow)
{
    struct {
        const char *options;
        int choice;
        const char *row;
    } cases[] = {
        {"Yes/No", 0, "<Yes>/No"},
        {"Yes/No", 1, "Yes/<No>"},
        {"A/B/C", 1, "A/<B>/C"},
        {"Single", 0, "<Single>"},
        {"Alpha/Bravo/Charlie", 2, "Alpha/Bravo/<Cha>"},
        {"Alpha/Bravo/Charlie", 0, "<Alpha>/Bravo/Ch"},
        {"Yes/No", 5, "Yes/No"},
        {"Yes/No", -1, "Yes/No"},
    };
    for (const auto &c : cases) {
        lcd_screen *q = lcd_yesnocreate(c.options, "Sure?", c.choice);
        lcd_framesetline(q, 2, "line two");
        lcd_refresh(q);
        EXPECT_EQ(rows(), (Rows{"Sure?", c.row, "line two", ""})) << c.options << c.choice;
        lcd_delete(q);
    }
}

// The choice stops at both ends instead of wrapping as a menu does. Return values are the reverse
// of text input: 1 means the question is still open, 0 that it is answered, and a null handle
// gives 0.
TEST_F(PanelYesNo, Commands)
{
    lcd_screen *q = lcd_yesnocreate("Yes/No", "Q", 0);
    // The index of the last option, not the number of options.
    EXPECT_EQ(q->lastchoice, 1);
    EXPECT_EQ(lcd_yesnocontrol(q, LCD_CMD_PREV), 1);
    EXPECT_EQ(lcd_yesnoresult(q), 0);
    EXPECT_EQ(lcd_yesnocontrol(q, LCD_CMD_NEXT), 1);
    EXPECT_EQ(lcd_yesnocontrol(q, LCD_CMD_NEXT), 1);
    EXPECT_EQ(lcd_yesnoresult(q), 1);
    EXPECT_EQ(lcd_yesnocontrol(q, LCD_CMD_SELECT), 0);
    EXPECT_EQ(lcd_yesnocontrol(nullptr, LCD_CMD_NEXT), 0);
    EXPECT_EQ(lcd_yesnoresult(nullptr), 0);
    EXPECT_EQ(lcd_yesnocreate(nullptr, "Q", 0), nullptr);
    EXPECT_EQ(lcd_yesnocreate("a/b", nullptr, 0), nullptr);
    lcd_delete(q);
    // A start value beyond the last option is kept as given, so one PREV turns 7 into 6.
    q = lcd_yesnocreate("a/b/c", "Q", 7);  // comes back into range step by step
    lcd_yesnocontrol(q, LCD_CMD_PREV);
    EXPECT_EQ(lcd_yesnoresult(q), 6);
    lcd_delete(q);
}

// --- clock

struct PanelClock : PanelTest {
    lcd_screen *c = nullptr;
    void SetUp() override
    {
        // The expected times are UTC. tzset makes the C library take up the changed TZ, so local
        // time does not depend on the machine.
        setenv("TZ", "UTC", 1);
        tzset();
        fixed_time_set(1420441440);  // Mon 5 Jan 2015 07:04:00 UTC
        PanelTest::SetUp();
    }
    void TearDown() override
    {
        lcd_delete(c);
        // The fixed time would otherwise carry over into later tests.
        fixed_time_clear();
        PanelTest::TearDown();
    }
    // Overwrites c without releasing it, so a test that creates a second clock must delete the
    // first.
    void create(bool alarm_on)
    {
        c = lcd_clockcreate("Alarm clock");
        ASSERT_NE(c, nullptr);
        struct tm alarm = {};
        alarm.tm_hour = 6;
        alarm.tm_min = 30;
        lcd_clocksetalarm(c, &alarm, alarm_on);
    }
};

TEST_F(PanelClock, SoftwareClock)
{
    // Makes the simulator refuse the clock labels. It has to be set before start, which then
    // leaves out the hardware clock capability, and the toolkit draws the time as text rows.
    setenv("LCDSIM_FAIL", "CLOCKLABELS:ENOSYS", 1);
    start(16, 4);
    EXPECT_FALSE(lcd.caps & LCD_CAP_HWCLOCK);
    create(true);
    lcd_refresh(c);
    EXPECT_EQ(rows(), (Rows{"Alarm clock", "07:04", "Mon, 05-Jan ", "(al 06:30)"}));
    c->alarm_on = 0;
    lcd_refresh(c);
    EXPECT_EQ(rows(), (Rows{"Alarm clock", "07:04", "Mon, 05-Jan ", ""}));
    lcd_delete(c);
    // Keeps TearDown from deleting the freed screen again should the test end before create sets
    // c.
    c = nullptr;
    start(16, 2);
    create(true);
    lcd_refresh(c);
    // Two rows have room for the title and the time; date and alarm are left out.
    EXPECT_EQ(rows(), (Rows{"Alarm clock", "07:04"}));
    EXPECT_EQ(lcd_clockcreate(nullptr), nullptr);
}

TEST_F(PanelClock, HardwareClock)
{
    ASSERT_TRUE(lcd.caps & LCD_CAP_HWCLOCK);
    // The software clock would put the date on this row. The text surviving shows that the
    // hardware clock leaves the rows alone.
    lcd_hwputline(2, "kept", LCD_ROW_PLAIN);
    create(true);
    lcd_refresh(c);
    EXPECT_EQ(requests(), (Rows{"CLOCKLABELS \"AM\" \"PM\" = 0",
                                "CLOCK 07:04:00 flag=1 alarm=1 06:30 title=\"Alarm clock\" = 0",
                                "REFRESH cursor=0,0,hidden rows=\"\"|\"\"|\"kept\"|\"\" "
                                "modes=10,10,10,10 = 0"}));
    clear_trace();
    lcd_clocksetalarm(c, nullptr, 0);  // refused, the alarm stays
    c->alarm_on = 0;
    lcd_refresh(c);
    // With the alarm off the request carries 00:00, not the 06:30 set earlier.
    EXPECT_EQ(requests()[1], "CLOCK 07:04:00 flag=1 alarm=0 00:00 title=\"Alarm clock\" = 0");
}

TEST_F(PanelClock, TickRedrawsOncePerMinute)
{
    create(false);
    lcd_refresh(c);
    auto clocks = [&] {
        int n = 0;
        // The blank after CLOCK keeps the CLOCKLABELS requests out of the count; rfind from
        // position 0 is a prefix test.
        for (const std::string &r : requests())
            n += r.rfind("CLOCK ", 0) == 0;
        return n;
    };
    clear_trace();
    lcd_tick();  // first tick on a clock always draws
    lcd_tick();
    // 07:04:59 is still the minute already drawn; one second later it is 07:05 and the next tick
    // draws once.
    fixed_time_set(1420441440 + 59);
    lcd_tick();
    EXPECT_EQ(clocks(), 1);
    fixed_time_set(1420441440 + 60);
    lcd_tick();
    lcd_tick();
    EXPECT_EQ(clocks(), 2);

    // The clock still exists here, but the input screen was refreshed last, so a tick must send
    // nothing.
    char text[8] = "";
    lcd_screen *in = lcd_inputcreate("ab", text, 8);
    lcd_refresh(in);
    clear_trace();
    lcd_tick();
    EXPECT_EQ(requests(), Rows{});
    lcd_delete(in);
}

// --- debug dumps

struct PanelDump : PanelTest {};

// A dumped row is a border character, the columns, another border and a newline, 16 + 3 = 19
// characters, so row 1 starts at 19. Angle brackets mark a selected row, blanks a plain one. END
// and DEL glyphs come out as letters; the arrow stays a glyph.
TEST_F(PanelDump, ScreenPicture)
{
    start(16, 2);
    lcd_hwputline(0, "Hello", LCD_ROW_SELECTED);
    char buf[128];
    lcd_dumpscreen(buf, sizeof buf);
    EXPECT_EQ(std::string(buf), "<Hello" + std::string(11, ' ') + ">\n " + std::string(16, ' ') + " \n");
    lcd_hwputline(1, (END_E + END_N + END_D + " " + DEL_D + DEL_E + DEL_L + RIGHT).c_str(), LCD_ROW_PLAIN);
    lcd_dumpscreen(buf, sizeof buf);
    EXPECT_EQ(std::string(buf).substr(19), " END DEL" + RIGHT + std::string(8, ' ') + " \n");
    lcd_hwputline(0, "HelloWorld, long", LCD_ROW_PLAIN);
    // Ten bytes less the zero and the three fixed characters leave room for six columns.
    lcd_dumpscreen(buf, 10);
    EXPECT_EQ(std::string(buf), " HelloW \n");
    // A row needs at least one column, so 5 bytes is the smallest useful size. The full first row
    // takes 19 and the zero one more. At 23 the three bytes left over cannot hold a second row; at
    // 24 it fits with one column.
    struct {
        unsigned size;
        std::string picture;
    } cuts[] = {{4, ""}, {5, " H \n"}, {20, " HelloWorld, long \n"}, {23, " HelloWorld, long \n"},
                {24, " HelloWorld, long \n E \n"}};
    for (const auto &c : cuts) {
        // Overwrites the previous dump, so old text cannot pass for new output.
        memset(buf, 'z', sizeof buf);
        lcd_dumpscreen(buf, c.size);
        EXPECT_EQ(std::string(buf), c.picture) << c.size;
        EXPECT_LE(strlen(buf) + 1, c.size);
    }
}

// Selected and Top Line are separate marks: after NEXT the second entry is selected while the
// first stays on top. An empty menu prints EMPTY, and a null handle prints nothing, not even the
// heading.
TEST_F(PanelDump, Vars)
{
    lcd_screen *m = lcd_menucreate();
    CaptureStdout();
    lcd_dumpvars(m, "key %s", "up");
    lcd_menuaddentry(m, 3, "Net", 1);
    lcd_dumpvars(m, "tick %d", 7);
    lcd_menuaddentry(m, 12, "Disk", 1);
    lcd_menucontrol(m, LCD_CMD_NEXT);
    lcd_dumpvars(m, "%s", "two");
    lcd_dumpvars(nullptr, "%s", "none");
    fflush(stdout);
    EXPECT_EQ(GetCapturedStdout(),
              "DEBUG DUMP LCD VARS - key up\n - EMPTY\n"
              "DEBUG DUMP LCD VARS - tick 7\n 00: id=03, len=03, pos=00, Selected, Top Line, str=Net\n"
              "DEBUG DUMP LCD VARS - two\n 00: id=03, len=03, pos=00, Top Line, str=Net\n"
              " 01: id=12, len=04, pos=00, Selected, str=Disk\n");
    lcd_delete(m);
}

}  // namespace
