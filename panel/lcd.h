// Screen toolkit of the front-panel display: the screen record and its ring of lines,
// the UTF-8 text functions, the screen kinds and the renderer.
#pragma once

#include "panel/lcd_varnel.h"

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
};

// The screen last drawn by lcd_refresh; null before the first.
extern lcd_screen *lcd_currentscreen;

// --- screens and their ring ---

// New empty screen of kind LCD_MENU, the base of every kind (fatal when out of memory).
lcd_screen *lcd_menucreate();
// Appends a copy of text with the id; keepsel 0 makes it selected and top.
// Returns 1, or 0 for a null screen or text.
int lcd_menuaddentry(lcd_screen *screen, int id, const char *text, int keepsel);
// Drops all lines; returns 1, or 0 for a null screen.
int lcd_menuclear(lcd_screen *screen);
// Frees the screen with its lines and owned texts (not an input screen's result).
void lcd_delete(lcd_screen *screen);
// Reserved entry point; ignores its arguments and returns 1.
int lcd_fetch(lcd_screen *screen, int id, int flags);

// --- UTF-8 text ---

// Number of characters of text (lead byte plus continuation bytes); 0 for null.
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
