// Screen toolkit of the front-panel display: the screen record and its ring of lines,
// the UTF-8 text functions, the screen kinds and the renderer.
#pragma once

#include "panel/lcd_varnel.h"

#include <cstddef>
#include <ctime>

// Screen kinds (the type field).
inline constexpr int LCD_MENU = 0;
inline constexpr int LCD_FRAME = 1;
inline constexpr int LCD_INPUT = 2;
inline constexpr int LCD_CLOCK = 3;
inline constexpr int LCD_YESNO = 4;

// Control commands of menus, input and yes/no screens.
inline constexpr int LCD_CMD_PREV = 0;
inline constexpr int LCD_CMD_NEXT = 1;
inline constexpr int LCD_CMD_SELECT = 2;

// One text line of a screen, linked in a circular ring.
struct lcd_line {
    lcd_line *next;
    lcd_line *prev;
    char *text;
    int id;
    int pos;  // byte index where the scrolling window starts
    int len;  // length of text in characters
};

// Every screen kind is this one record; each kind uses its own fields.
struct lcd_screen {
    int type;
    int count;
    lcd_line *head;
    lcd_line *tail;
    lcd_line *top;
    lcd_line *selected;
    char *linebuf;      // 3*width+1 bytes: bar line, options row
    int statusrow;      // id of the line showing the time, -1 for none
    int statusstyle;
    struct tm alarm;
    int alarm_on;
    int selpos;         // input: byte index of the current item in selection
    int cursor;         // input: insertion point in result
    int offset;         // input: first byte of result shown
    char *result;       // input: the caller's buffer, not owned
    char *selection;    // input: selection string with the special items
    int maxlen;         // input: size of result including the terminator
    int choice;         // yes/no: current option
    int lastchoice;     // yes/no: index of the last option
    char *yesno;        // yes/no: the options text
    // Bytes of linebuf, fixed at creation: the display may be restarted with another
    // width while the screen lives.
    size_t linebufsize;
};

// The screen last drawn by lcd_refresh; null before the first and once it is deleted.
extern lcd_screen *lcd_currentscreen;

// --- screens and their ring ---

// New empty screen of kind LCD_MENU, the base of every kind (fatal when out of memory).
lcd_screen *lcd_menucreate();
// Appends a copy of text with the id; keepsel 0 makes it selected and top.
// Returns 1, or 0 for a null screen or text.
int lcd_menuaddentry(lcd_screen *screen, int id, const char *text, int keepsel);
// Drops all lines; returns 1, or 0 for a null screen.
int lcd_menuclear(lcd_screen *screen);
// Frees the screen with its lines and owned texts (not an input screen's result);
// when it is the current screen, lcd_tick no longer draws it.
void lcd_delete(lcd_screen *screen);
// Reserved entry point; ignores its arguments and returns 1.
int lcd_fetch(lcd_screen *screen, int id, int flags);

// --- UTF-8 text ---

// Characters are a lead byte (0xC0 and above) with every continuation byte (0x80 to
// 0xBF) after it, or any other single byte, a stray continuation byte included;
// counting and stepping agree on that for every byte sequence.
// Number of characters of text; 0 for null.
int lcd_strlen(const char *text);
// Byte index of the character after the one at pos, 0 past the end. text not empty.
int lcd_getnextcharacterpos(const char *text, int pos);
// Byte index of the character before the one at pos, the last from 0. text not empty.
int lcd_getprevcharacterpos(const char *text, int pos);
// The character at pos (at most three bytes) in a static buffer valid until the next call.
const char *lcd_getutf8char(const char *text, int pos);
// Appends byte c unless buffer already holds max bytes; returns the new length.
int lcd_strcatc(char *buffer, int max, int c);

// --- frames ---

// New frame with one empty line per display row (ids 0..height-1), or null.
lcd_screen *lcd_framecreate();
// Replaces the text of the first line with the id; 1 when found, else 0.
int lcd_framesetline(lcd_screen *screen, int id, const char *text);
// As lcd_framesetline with a formatted text; 0 when it would exceed 255 bytes.
int lcd_frameprintf(lcd_screen *screen, int id, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Sets the line to a width-wide bar "|...|" for value within min..max (max > min).
int lcd_framebar(lcd_screen *screen, int id, int min, int max, int value, int style);
// Makes the line the status line (id -1: none) that refresh fills with the time.
int lcd_framestatus(lcd_screen *screen, int id, int style);

// --- renderer ---

// Draws the screen into the shadow rows and sends them in one request.
void lcd_refresh(lcd_screen *screen);
// Redraws the current screen when something moves: scrolling menus and frames on every
// call, clocks when the minute changes.
void lcd_tick();
// The row text for a line: the whole text when it fits, else a width-character window
// that advances one character per call. Static buffer, valid until the next call.
const char *lcd_textbuildscrollingline(lcd_line *line);

// --- menus ---

// LCD_CMD_PREV / LCD_CMD_NEXT move the selection (wrapping), the view following it one
// row at a time; any other command only restarts the selected entry's scrolling.
// Returns 1, or 0 for a menu without entries. A null menu is fatal.
int lcd_menucontrol(lcd_screen *menu, int command);
// Sorts the entries by text (bytes as unsigned, stable); the selected entry goes on top.
void lcd_menusort(lcd_screen *menu);
// Id of the selected entry, or -1 for a menu without entries.
int lcd_menugetselid(lcd_screen *menu);
// Text of the selected entry (owned by the menu), or "" for a menu without entries.
const char *lcd_menugetsels(lcd_screen *menu);

// --- text input ---

// New input screen picking from the characters of selection (at most 103 bytes) and the
// items DEL, cursor left, cursor right and END, editing result (size maxlen, holding
// the starting text) in place. Null when maxlen < 1 or the selection is too long.
lcd_screen *lcd_inputcreate(const char *selection, char *result, int maxlen);
// LCD_CMD_PREV / LCD_CMD_NEXT move to the previous / next item, LCD_CMD_SELECT takes it.
// Returns 1 when END was taken (or for a null screen), else 0.
int lcd_inputcontrol(lcd_screen *screen, int command);
// As lcd_framesetline for lines 2 and beyond; 0 for lines 0 and 1.
int lcd_inputsetline(lcd_screen *screen, int id, const char *text);
// As lcd_inputsetline with a formatted text; 0 when it would exceed 255 bytes.
int lcd_inputprintf(lcd_screen *screen, int id, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Inserts byte at pos (byte 0: deletes the byte before pos) unless the text would then
// exceed 127 bytes or not fit in maxlen; returns the new position (pos when refused
// and for a null text).
int lcd_insertchar(char *text, int pos, int byte, int maxlen);
// Display form of one character: the letters of END and DEL as plain letters, any
// other character unchanged.
const char *lcd_parsespecial(const char *character);
// Row 0 of an input screen: the items around the current one, which is in the middle.
// Static buffer, valid until the next call.
const char *lcd_inputbuildscrollingline(const char *selection, int selpos);
// Row 1 of an input screen: the result text from byte offset on.
const char *lcd_inputbuildinputline(const char *result, int offset, int cursor);

// --- yes/no and clock ---

// New question with title on row 0 and the "/"-separated options on row 1, or null.
lcd_screen *lcd_yesnocreate(const char *options, const char *title, int choice);
// LCD_CMD_PREV / LCD_CMD_NEXT move the choice within the options and return 1; any
// other command returns 0.
int lcd_yesnocontrol(lcd_screen *screen, int command);
// The current choice counted from 0; 0 for a null screen.
int lcd_yesnoresult(lcd_screen *screen);
// New clock screen under title, or null. Drawn by the display's own clock when it has
// one, else as text rows.
lcd_screen *lcd_clockcreate(const char *title);
// Sets the alarm time (hour and minute shown) and whether it is shown.
void lcd_clocksetalarm(lcd_screen *screen, const struct tm *alarm, int on);

// --- debug dumps ---

// Writes a picture of the shadow rows into buf (never more than size bytes with the
// terminator): one line per row, selected rows between "<" and ">".
void lcd_dumpscreen(char *buf, unsigned size);
// Prints the screen's lines with their bookkeeping to standard output, under a heading
// made of fmt and its argument.
void lcd_dumpvars(lcd_screen *screen, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
