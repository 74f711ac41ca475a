// Screen toolkit: the screen record and its ring of lines, UTF-8 text functions,
// the screen kinds and the renderer that turns a screen into the device's rows.
#include "panel/lcd.h"
#include "panel/log_varnel.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

lcd_screen *lcd_currentscreen;

// The window of one row: width characters of at most three bytes each fit for
// displays of up to 42 columns. Wider displays get as many whole characters as fit.
static constexpr int lcd_linebuf_size = 128;
static char linebuf[lcd_linebuf_size];

static int lastmins = -1;
static time_t rawtime;
static struct tm *timeinfo;

static bool lcd_is_continuation(unsigned char c) { return c >= 0x80 && c < 0xC0; }

// Appends text to buf (capacity cap, holding *used bytes) only when all of it fits
// with the terminator; returns whether it did.
static bool lcd_append(char *buf, size_t cap, size_t *used, const char *text)
{
    size_t n = strlen(text);
    if (*used + n + 1 > cap)
        return false;
    memcpy(buf + *used, text, n + 1);
    *used += n;
    return true;
}

// Size of a screen's own linebuf, fixed by the display width at creation.
static size_t lcd_screen_linebuf_size()
{
    return 3 * static_cast<size_t>(lcd.width > 0 ? lcd.width : 0) + 1;
}

// ---------------------------------------------------------------- UTF-8 text

int lcd_strlen(const char *text)
{
    if (text == nullptr)
        return 0;
    int n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++)
        if (!lcd_is_continuation(*p))
            n++;
    return n;
}

int lcd_getnextcharacterpos(const char *text, int pos)
{
    int p = pos + 1;
    while (lcd_is_continuation(static_cast<unsigned char>(text[p])))
        p++;
    return text[p] == '\0' ? 0 : p;
}

int lcd_getprevcharacterpos(const char *text, int pos)
{
    int p = pos == 0 ? static_cast<int>(strlen(text)) - 1 : pos - 1;
    while (p > 0 && lcd_is_continuation(static_cast<unsigned char>(text[p])))
        p--;
    return p;
}

const char *lcd_getutf8char(const char *text, int pos)
{
    static char utf8[4];
    int n = 0;
    utf8[n++] = text[pos];
    if (static_cast<unsigned char>(text[pos]) >= 0xC0)
        while (n < 3 && lcd_is_continuation(static_cast<unsigned char>(text[pos + n]))) {
            utf8[n] = text[pos + n];
            n++;
        }
    utf8[n] = '\0';
    return utf8;
}

int lcd_strcatc(char *buffer, int max, int c)
{
    if (buffer == nullptr)
        return 0;
    int len = static_cast<int>(strlen(buffer));
    if (len >= max)
        return len;
    buffer[len] = static_cast<char>(c);
    buffer[len + 1] = '\0';
    return len + 1;
}

// ---------------------------------------------------------------- screens

lcd_screen *lcd_menucreate()
{
    lcd_screen *s = static_cast<lcd_screen *>(calloc(1, sizeof *s));
    if (s == nullptr)
        log_entry(LOGL_FTL, "lcd_menucreate", "memory allocation failure");
    s->type = LCD_MENU;
    s->linebuf = static_cast<char *>(calloc(lcd_screen_linebuf_size(), 1));
    if (s->linebuf == nullptr)
        log_entry(LOGL_FTL, "lcd_menucreate", "memory allocation failure");
    s->statusrow = -1;
    return s;
}

int lcd_menuaddentry(lcd_screen *screen, int id, const char *text, int keepsel)
{
    if (screen == nullptr || text == nullptr)
        return 0;
    lcd_line *line = static_cast<lcd_line *>(calloc(1, sizeof *line));
    char *copy = strdup(text);
    if (line == nullptr || copy == nullptr)
        log_entry(LOGL_FTL, "lcd_menuaddentry", "memory allocation failure");
    line->text = copy;
    line->id = id;
    line->len = lcd_strlen(copy);
    if (screen->head == nullptr) {
        line->next = line->prev = line;
        screen->head = screen->tail = screen->top = screen->selected = line;
    } else {
        line->prev = screen->tail;
        line->next = screen->head;
        screen->tail->next = line;
        screen->head->prev = line;
        screen->tail = line;
    }
    if (keepsel == 0)
        screen->selected = screen->top = line;
    screen->count++;
    return 1;
}

static void lcd_free_lines(lcd_screen *screen)
{
    lcd_line *line = screen->head;
    int n = screen->count;
    screen->count = 0;
    screen->head = screen->tail = screen->top = screen->selected = nullptr;
    for (int i = 0; i < n && line != nullptr; i++) {
        lcd_line *next = line->next;
        free(line->text);
        free(line);
        line = next;
    }
}

int lcd_menuclear(lcd_screen *screen)
{
    if (screen == nullptr) {
        log_entry(LOGL_ERR, "lcd_menuclear", "attempt to clear NULL menu");
        return 0;
    }
    lcd_free_lines(screen);
    return 1;
}

void lcd_delete(lcd_screen *screen)
{
    if (screen == nullptr) {
        log_entry(LOGL_ERR, "lcd_delete", "attempt to delete NULL structure");
        return;
    }
    lcd_free_lines(screen);
    free(screen->linebuf);
    free(screen->selection);
    free(screen->yesno);
    // A later lcd_tick must not draw a freed screen.
    if (lcd_currentscreen == screen)
        lcd_currentscreen = nullptr;
    free(screen);
}

int lcd_fetch(lcd_screen *, int, int)
{
    return 1;
}

// ---------------------------------------------------------------- frames

lcd_screen *lcd_framecreate()
{
    lcd_screen *s = lcd_menucreate();
    s->type = LCD_FRAME;
    for (int id = 0; id < lcd.height; id++)
        if (!lcd_menuaddentry(s, id, "", 1)) {
            lcd_delete(s);
            return nullptr;
        }
    return s;
}

static lcd_line *lcd_find_line(lcd_screen *screen, int id)
{
    lcd_line *line = screen->head;
    while (line->id != id && line != screen->tail)
        line = line->next;
    return line->id == id ? line : nullptr;
}

static void lcd_line_settext(lcd_line *line, const char *text, const char *who)
{
    char *copy = strdup(text);
    if (copy == nullptr)
        log_entry(LOGL_FTL, who, "memory allocation failure");
    free(line->text);
    line->text = copy;
    line->pos = 0;
    line->len = lcd_strlen(copy);
}

int lcd_framesetline(lcd_screen *screen, int id, const char *text)
{
    if (screen == nullptr || text == nullptr)
        log_entry(LOGL_FTL, "lcd_framesetline", "NULL handle / text passed to function");
    if (screen->head == nullptr) {
        log_entry(LOGL_INF, "lcd_framesetline", "screen has no lines");
        return 0;
    }
    lcd_line *line = lcd_find_line(screen, id);
    if (line == nullptr)
        return 0;
    lcd_line_settext(line, text, "lcd_framesetline");
    return 1;
}

// Formats into a 256-byte buffer; false when the text would not fit whole.
static bool lcd_format(char (&buf)[256], const char *fmt, va_list ap)
    __attribute__((format(printf, 2, 0)));
static bool lcd_format(char (&buf)[256], const char *fmt, va_list ap)
{
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    return n >= 0 && n < static_cast<int>(sizeof buf);
}

int lcd_frameprintf(lcd_screen *screen, int id, const char *fmt, ...)
{
    if (screen == nullptr || fmt == nullptr)
        return 0;
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    bool ok = lcd_format(buf, fmt, ap);
    va_end(ap);
    return ok ? lcd_framesetline(screen, id, buf) : 0;
}

// Units of the bar (two per cell); an empty bar when the range is empty or reversed.
static int lcd_bar_units(int min, int max, int value, int width)
{
    if (value < min)
        value = min;
    if (value > max)
        value = max;
    if (max <= min)
        return 0;
    long long span = static_cast<long long>(max) - min;
    return static_cast<int>((static_cast<long long>(value) - min) * (2LL * width - 4) / span);
}

int lcd_framebar(lcd_screen *screen, int id, int min, int max, int value, int style)
{
    if (screen == nullptr || screen->linebuf == nullptr)
        log_entry(LOGL_FTL, "lcd_framebar", "NULL handle / NULL linebuf passed to function");
    const char *full = style == 1 ? "\xEE\x80\x89" : "\xEE\x80\x87";
    const char *half = style == 1 ? " " : "\xEE\x80\x86";
    int units = lcd_bar_units(min, max, value, lcd.width);
    char *buf = screen->linebuf;
    size_t cap = lcd_screen_linebuf_size();
    size_t used = 0;
    buf[0] = '\0';
    int chars = lcd_append(buf, cap, &used, "|");
    int drawn = 0;
    while (drawn < units - 2) {
        chars += lcd_append(buf, cap, &used, full);
        drawn += 2;
    }
    if (drawn > 0) {
        if (units - drawn == 1)
            chars += lcd_append(buf, cap, &used, half);
        else if (units - drawn == 2)
            chars += lcd_append(buf, cap, &used, full);
    }
    while (chars < lcd.width - 1 && lcd_append(buf, cap, &used, " "))
        chars++;
    lcd_append(buf, cap, &used, "|");
    return lcd_framesetline(screen, id, buf);
}

int lcd_framestatus(lcd_screen *screen, int id, int style)
{
    if (screen == nullptr)
        log_entry(LOGL_FTL, "lcd_framestatus", "NULL handle passed to function");
    screen->statusrow = id;
    screen->statusstyle = style;
    return 1;
}

// ---------------------------------------------------------------- renderer

const char *lcd_textbuildscrollingline(lcd_line *line)
{
    linebuf[0] = '\0';
    if (line == nullptr || line->text == nullptr)
        return linebuf;
    size_t used = 0;
    const char *text = line->text;
    if (line->len <= lcd.width || text[0] == '\0') {
        // A short line is copied whole, cut at a character boundary if it is too big.
        for (int p = 0; text[p] != '\0';) {
            int next = p + 1;
            while (lcd_is_continuation(static_cast<unsigned char>(text[next])))
                next++;
            if (static_cast<size_t>(next) + 1 > sizeof linebuf)
                break;
            p = next;
            used = static_cast<size_t>(p);
        }
        memcpy(linebuf, text, used);
        linebuf[used] = '\0';
        return linebuf;
    }
    int p = line->pos;
    for (int chars = 0; chars < lcd.width; chars++) {
        if (!lcd_append(linebuf, sizeof linebuf, &used, lcd_getutf8char(text, p)))
            break;
        p = lcd_getnextcharacterpos(text, p);
    }
    line->pos = lcd_getnextcharacterpos(text, line->pos);
    return linebuf;
}

struct lcd_indicator {
    int icon;
    const char *glyph;
};

// First indicator of the status line: the first of icons 12 to 15 that is on.
static constexpr std::array<lcd_indicator, 4> lcd_indicators = {{
    {12, "\xEE\x80\x8D"},
    {13, "\xEE\x80\x8A"},
    {14, "\xEE\x80\x8E"},
    {15, "\xEE\x80\x8C"},
}};

static void lcd_draw_status(lcd_screen *screen)
{
    time(&rawtime);
    timeinfo = localtime(&rawtime);
    if (timeinfo == nullptr)
        return;
    int hour = timeinfo->tm_hour;
    int min = timeinfo->tm_min;
    if ((lcd.caps & LCD_CAP_ICONS) || screen->statusstyle == 0) {
        lcd_frameprintf(screen, screen->statusrow, "%2d:%2d", hour, min);
        return;
    }
    const char *first = " ";
    for (const lcd_indicator &ind : lcd_indicators)
        if (lcd_geticon(ind.icon)) {
            first = ind.glyph;
            break;
        }
    lcd_frameprintf(screen, screen->statusrow, "%s%s   %02d:%02d %s%s", first,
                    lcd_geticon(7) ? "M" : " ", hour, min,
                    lcd_geticon(6) ? "Zzz" : "   ", lcd_geticon(8) ? "A" : " ");
}

static void lcd_draw_frame(lcd_screen *screen)
{
    if (screen->statusrow >= 0)
        lcd_draw_status(screen);
    lcd_hwcursor(0, 0, 0);
    lcd_line *line = screen->top;
    for (int row = 0; row < lcd.height; row++, line = line->next)
        lcd_hwputline(row, lcd_textbuildscrollingline(line), LCD_ROW_PLAIN);
}

void lcd_refresh(lcd_screen *screen)
{
    if (screen == nullptr) {
        log_entry(LOGL_ERR, "lcd_refresh", "NULL handle passed to function");
        lcd_hwclearscr();
        return;
    }
    if (screen->top == nullptr) {
        lcd_hwclearscr();
        return;
    }
    switch (screen->type) {
    case LCD_FRAME:
        lcd_draw_frame(screen);
        break;
    default:
        break;
    }
    lcd_hwrefresh();
    lcd_currentscreen = screen;
}

void lcd_tick()
{
    lcd_screen *screen = lcd_currentscreen;
    if (screen == nullptr)
        return;
    if (screen->type == LCD_MENU || screen->type == LCD_FRAME) {
        lcd_refresh(screen);
        lastmins = -1;
    } else if (screen->type == LCD_CLOCK) {
        time(&rawtime);
        timeinfo = localtime(&rawtime);
        if (timeinfo != nullptr && timeinfo->tm_min != lastmins) {
            lastmins = timeinfo->tm_min;
            lcd_refresh(screen);
        }
    }
}
