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

// Where characters begin, for counting and stepping alike: a lead byte (0xC0 and
// above) is one character with every continuation byte (0x80 to 0xBF) that
// follows it; any other byte, a stray continuation byte included, is one by itself.
static int lcd_char_bytes(const char *text, int pos)
{
    int n = 1;
    if (static_cast<unsigned char>(text[pos]) >= 0xC0)
        while (lcd_is_continuation(static_cast<unsigned char>(text[pos + n])))
            n++;
    return n;
}

// Byte index of the character that ends just before byte index pos (pos above 0).
static int lcd_char_before(const char *text, int pos)
{
    int last = pos - 1;
    int p = last;
    while (p > 0 && lcd_is_continuation(static_cast<unsigned char>(text[p])))
        p--;
    // A run of continuation bytes belongs to the lead byte before it, if any;
    // without one each of its bytes stands alone.
    return static_cast<unsigned char>(text[p]) >= 0xC0 ? p : last;
}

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

// Size of a new screen's own linebuf, for the display's current width.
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
    for (int p = 0; text[p] != '\0'; p += lcd_char_bytes(text, p))
        n++;
    return n;
}

int lcd_getnextcharacterpos(const char *text, int pos)
{
    if (text[pos] == '\0')
        return 0;
    int p = pos + lcd_char_bytes(text, pos);
    return text[p] == '\0' ? 0 : p;
}

int lcd_getprevcharacterpos(const char *text, int pos)
{
    if (pos == 0)
        pos = static_cast<int>(strlen(text));
    return pos > 0 ? lcd_char_before(text, pos) : 0;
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
    s->linebufsize = lcd_screen_linebuf_size();
    s->linebuf = static_cast<char *>(calloc(s->linebufsize, 1));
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
    size_t cap = screen->linebufsize;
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

// The drawing of each kind, with the kind's other operations further down.
static void lcd_draw_menu(lcd_screen *screen);
static void lcd_draw_input(lcd_screen *screen);
static void lcd_draw_clock(lcd_screen *screen);
static void lcd_draw_yesno(lcd_screen *screen);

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
            int next = p + lcd_char_bytes(text, p);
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
    case LCD_MENU:
        lcd_draw_menu(screen);
        break;
    case LCD_FRAME:
        lcd_draw_frame(screen);
        break;
    case LCD_INPUT:
        lcd_draw_input(screen);
        break;
    case LCD_CLOCK:
        lcd_draw_clock(screen);
        break;
    case LCD_YESNO:
        lcd_draw_yesno(screen);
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

// ---------------------------------------------------------------- menus

static void lcd_draw_menu(lcd_screen *screen)
{
    lcd_hwcursor(0, 0, 0);
    lcd_line *line = screen->top;
    int row = 0;
    for (; row < screen->count && row < lcd.height; row++, line = line->next) {
        if (line == screen->selected)
            lcd_hwputline(row, lcd_textbuildscrollingline(line), LCD_ROW_SELECTED);
        else
            lcd_hwputline(row, line->text, LCD_ROW_PLAIN);
    }
    for (; row < lcd.height; row++)
        lcd_hwputline(row, "", LCD_ROW_PLAIN);
}

int lcd_menucontrol(lcd_screen *menu, int command)
{
    if (menu == nullptr)
        log_entry(LOGL_FTL, "lcd_menucontrol", "NULL handle passed to function");
    if (menu->selected == nullptr) {
        log_entry(LOGL_INF, "lcd_menucontrol", "screen has no lines");
        return 0;
    }
    menu->selected->pos = 0;
    if (command == LCD_CMD_PREV) {
        if (menu->count > lcd.height && menu->selected == menu->top)
            menu->top = menu->top->prev;
        menu->selected = menu->selected->prev;
    } else if (command == LCD_CMD_NEXT) {
        if (menu->count > lcd.height) {
            lcd_line *bottom = menu->top;
            for (int i = 1; i < lcd.height; i++)
                bottom = bottom->next;
            if (menu->selected == bottom)
                menu->top = menu->top->next;
        }
        menu->selected = menu->selected->next;
    }
    return 1;
}

// Exchanges a and the line after it in the ring, keeping head and tail at the ends.
static void lcd_swap_with_next(lcd_screen *menu, lcd_line *a)
{
    lcd_line *b = a->next;
    if (menu->count > 2) {
        lcd_line *before = a->prev;
        lcd_line *after = b->next;
        before->next = b;
        b->prev = before;
        b->next = a;
        a->prev = b;
        a->next = after;
        after->prev = a;
    }
    // With two lines the ring stays as it is; only its ends change.
    if (menu->head == a)
        menu->head = b;
    if (menu->tail == b)
        menu->tail = a;
}

void lcd_menusort(lcd_screen *menu)
{
    if (menu == nullptr)
        log_entry(LOGL_FTL, "lcd_menusort", "NULL handle passed to function");
    if (menu->count < 2) {
        log_entry(LOGL_INF, "lcd_menusort", "Screen has insufficient lines");
        return;
    }
    for (int pass = 0; pass < menu->count - 1; pass++) {
        lcd_line *a = menu->head;
        for (int pair = 0; pair < menu->count - 1 - pass; pair++) {
            if (strcmp(a->text, a->next->text) > 0)
                lcd_swap_with_next(menu, a);  // a moved one place on
            else
                a = a->next;
        }
    }
    menu->top = menu->selected;
}

int lcd_menugetselid(lcd_screen *menu)
{
    if (menu == nullptr)
        log_entry(LOGL_FTL, "lcd_menugetselid", "NULL handle passed to function");
    if (menu->selected == nullptr) {
        log_entry(LOGL_INF, "lcd_menugetselid", "screen has no lines");
        return -1;
    }
    return menu->selected->id;
}

const char *lcd_menugetsels(lcd_screen *menu)
{
    if (menu == nullptr)
        log_entry(LOGL_FTL, "lcd_menugetsels", "NULL handle passed to function");
    if (menu->selected == nullptr) {
        log_entry(LOGL_INF, "lcd_menugetsels", "screen has no lines");
        return "";
    }
    if (menu->selected->text == nullptr)
        log_entry(LOGL_FTL, "lcd_menugetsels",
                  "current line invalid.  Was there a memory allocation error?");
    return menu->selected->text;
}

// ---------------------------------------------------------------- text input

// The items appended to every selection: DEL, cursor left, cursor right, END.
static constexpr char lcd_input_items[] =
    "\xEE\x80\x83\xEE\x80\x84\xEE\x80\x85"
    "\xEE\x80\x88"
    "\xEE\x80\x89"
    "\xEE\x80\x80\xEE\x80\x81\xEE\x80\x82";
static constexpr int lcd_selection_max = 103;
static_assert(lcd_selection_max + sizeof lcd_input_items <= 128);
static constexpr int lcd_input_textmax = 127;

// The private-use glyph a character is (0xE000 + n), or -1.
static int lcd_glyph(const char *ch)
{
    const unsigned char *u = reinterpret_cast<const unsigned char *>(ch);
    if (u[0] == 0xEE && u[1] == 0x80 && u[2] >= 0x80 && u[2] <= 0x8E)
        return 0xE000 + (u[2] - 0x80);
    return -1;
}

static int lcd_item_at(const lcd_screen *s) { return lcd_glyph(s->selection + s->selpos); }

struct lcd_glyph_letter {
    int glyph;
    const char *letter;
};

static constexpr std::array<lcd_glyph_letter, 6> lcd_glyph_letters = {{
    {0xE000, "E"}, {0xE001, "N"}, {0xE002, "D"}, {0xE003, "D"}, {0xE004, "E"}, {0xE005, "L"},
}};

const char *lcd_parsespecial(const char *character)
{
    int g = lcd_glyph(character);
    for (const lcd_glyph_letter &gl : lcd_glyph_letters)
        if (gl.glyph == g)
            return gl.letter;
    return character;
}

int lcd_insertchar(char *text, int pos, int byte, int maxlen)
{
    if (text == nullptr)
        return pos;
    int len = static_cast<int>(strlen(text));
    int after = byte ? len + 1 : len - 1;
    if (after > lcd_input_textmax || after >= maxlen || pos < 0 || pos > len)
        return pos;
    if (byte == 0) {
        if (pos == 0)
            return 0;
        memmove(text + pos - 1, text + pos, static_cast<size_t>(len - pos + 1));
        return pos - 1;
    }
    memmove(text + pos + 1, text + pos, static_cast<size_t>(len - pos + 1));
    text[pos] = static_cast<char>(byte);
    return pos + 1;
}

// Characters in text between the byte indexes from and to.
static int lcd_chars_between(const char *text, int from, int to)
{
    int n = 0;
    for (int i = from; i < to && text[i] != '\0'; i += lcd_char_bytes(text, i))
        n++;
    return n;
}

// Byte index of the character n characters before pos (0 at the most).
static int lcd_chars_back(const char *text, int pos, int n)
{
    while (n-- > 0 && pos > 0)
        pos = lcd_char_before(text, pos);
    return pos;
}

static bool lcd_is_inner_item(int glyph)
{
    return glyph == 0xE001 || glyph == 0xE002 || glyph == 0xE004 || glyph == 0xE005;
}

lcd_screen *lcd_inputcreate(const char *selection, char *result, int maxlen)
{
    if (result == nullptr || selection == nullptr)
        log_entry(LOGL_FTL, "lcd_inputcreate", "NULL result / selection passed to function");
    if (maxlen <= 0) {
        log_entry(LOGL_ERR, "lcd_inputcreate", "maxlen too small");
        return nullptr;
    }
    size_t sellen = strlen(selection);
    if (sellen > lcd_selection_max) {
        log_entry(LOGL_ERR, "lcd_inputcreate", "selection too long");
        return nullptr;
    }
    lcd_screen *s = lcd_framecreate();
    if (s == nullptr)
        return nullptr;
    s->type = LCD_INPUT;
    s->selection = static_cast<char *>(malloc(sellen + sizeof lcd_input_items));
    if (s->selection == nullptr)
        log_entry(LOGL_FTL, "lcd_inputcreate", "memory allocation failure");
    memcpy(s->selection, selection, sellen);
    memcpy(s->selection + sellen, lcd_input_items, sizeof lcd_input_items);
    s->result = result;
    s->maxlen = maxlen;
    s->offset = -1;
    s->cursor = -1;
    lcd_inputcontrol(s, LCD_CMD_PREV);
    return s;
}

// Takes the character item at selpos: all its bytes are inserted, or none when the
// text has no room for the whole character.
static void lcd_input_type(lcd_screen *s)
{
    const char *ch = s->selection + s->selpos;
    int n = lcd_char_bytes(ch, 0);
    int len = static_cast<int>(strlen(s->result));
    if (len + n > lcd_input_textmax || len + n >= s->maxlen)
        return;
    for (int i = 0; i < n; i++)
        s->cursor = lcd_insertchar(s->result, s->cursor, static_cast<unsigned char>(ch[i]), s->maxlen);
}

// DEL removes the whole character before the cursor.
static void lcd_input_delete(lcd_screen *s)
{
    int start = lcd_chars_back(s->result, s->cursor, 1);
    while (s->cursor > start) {
        int before = s->cursor;
        s->cursor = lcd_insertchar(s->result, s->cursor, 0, s->maxlen);
        if (s->cursor == before)
            break;
    }
}

static void lcd_input_select(lcd_screen *s)
{
    int item = lcd_item_at(s);
    int len = static_cast<int>(strlen(s->result));
    if (item == 0xE003) {
        if (s->cursor > 0)
            lcd_input_delete(s);
    } else if (item == 0xE008) {
        if (s->cursor > 0) {
            s->cursor = lcd_chars_back(s->result, s->cursor, 1);
            if (s->cursor < s->offset)
                s->offset = s->cursor;
        }
    } else if (item == 0xE009) {
        if (s->cursor < len) {
            s->cursor += lcd_char_bytes(s->result, s->cursor);
            if (lcd_chars_between(s->result, s->offset, s->cursor) > lcd.width)
                s->offset = lcd_chars_back(s->result, s->cursor, lcd.width);
        }
    } else {
        lcd_input_type(s);
    }
}

int lcd_inputcontrol(lcd_screen *screen, int command)
{
    if (screen == nullptr) {
        log_entry(LOGL_ERR, "lcd_inputcontrol", "NULL handle passed to function");
        return 1;
    }
    lcd_screen *s = screen;
    if (s->offset < 0) {
        s->cursor = static_cast<int>(strlen(s->result));
        int chars = lcd_strlen(s->result);
        s->offset = chars < lcd.width ? 0 : lcd_chars_back(s->result, s->cursor, lcd.width - 1);
    }
    if (command == LCD_CMD_PREV) {
        do
            s->selpos = lcd_getprevcharacterpos(s->selection, s->selpos);
        while (lcd_is_inner_item(lcd_item_at(s)));
    } else if (command == LCD_CMD_NEXT) {
        do
            s->selpos = lcd_getnextcharacterpos(s->selection, s->selpos);
        while (lcd_is_inner_item(lcd_item_at(s)));
    } else if (command == LCD_CMD_SELECT) {
        if (lcd_item_at(s) == 0xE000)
            return 1;
        lcd_input_select(s);
    }
    if (s->cursor < s->offset)
        s->offset = s->cursor;
    if (lcd_chars_between(s->result, s->offset, s->cursor) > lcd.width)
        s->offset = lcd_chars_back(s->result, s->cursor, lcd.width - 1);
    return 0;
}

int lcd_inputsetline(lcd_screen *screen, int id, const char *text)
{
    if (screen == nullptr) {
        log_entry(LOGL_ERR, "lcd_inputsetline", "NULL handle passed to function");
        return 0;
    }
    if (id <= 1) {
        log_entry(LOGL_ERR, "lcd_inputsetline", "attempt to set top two lines of input screen");
        return 0;
    }
    return lcd_framesetline(screen, id, text);
}

int lcd_inputprintf(lcd_screen *screen, int id, const char *fmt, ...)
{
    if (screen == nullptr || fmt == nullptr) {
        log_entry(LOGL_ERR, "lcd_inputprintf", "NULL handle / format passed to function");
        return 0;
    }
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    bool ok = lcd_format(buf, fmt, ap);
    va_end(ap);
    return ok ? lcd_inputsetline(screen, id, buf) : 0;
}

const char *lcd_inputbuildscrollingline(const char *selection, int selpos)
{
    static char rowbuf[lcd_linebuf_size];
    rowbuf[0] = '\0';
    if (selection == nullptr || selection[0] == '\0')
        return rowbuf;
    size_t used = 0;
    // On a wide display the row ends at the first piece that does not fit, as a
    // frame's window does, so no later character shows up in its place.
    bool fits = true;
    auto append = [&](const char *piece) {
        fits = fits && lcd_append(rowbuf, sizeof rowbuf, &used, piece);
    };
    int n = (lcd.width - 5) / 2;
    int p = selpos;
    for (int i = 0; i < n; i++)
        p = lcd_getprevcharacterpos(selection, p);
    for (int i = 0; i < n; i++) {
        append(lcd_parsespecial(lcd_getutf8char(selection, p)));
        p = lcd_getnextcharacterpos(selection, p);
    }
    int item = lcd_glyph(selection + p);
    int step = 1;
    if (item == 0xE000 || item == 0xE003) {
        append(item == 0xE000 ? " END " : " DEL ");
        step = 3;
    } else {
        append(" <");
        append(lcd_getutf8char(selection, p));
        append("> ");
    }
    for (int i = 0; i < step; i++)
        p = lcd_getnextcharacterpos(selection, p);
    for (int i = 0; i < n; i++) {
        append(lcd_parsespecial(lcd_getutf8char(selection, p)));
        p = lcd_getnextcharacterpos(selection, p);
    }
    if (lcd.width != 2 * n + 5)
        append(" ");
    return rowbuf;
}

const char *lcd_inputbuildinputline(const char *result, int offset, int)
{
    return result + offset;
}

static void lcd_draw_input(lcd_screen *s)
{
    lcd_hwputline(0, lcd_inputbuildscrollingline(s->selection, s->selpos), LCD_ROW_SELECTED);
    // The cursor marks the last character before the insertion point; with none on
    // this row the placement is refused and the cursor stays where it was.
    lcd_hwcursor(lcd_chars_between(s->result, s->offset, s->cursor) - 1, 1, 1);
    lcd_hwputline(1, lcd_inputbuildinputline(s->result, s->offset, s->cursor), LCD_ROW_PLAIN);
    // Lines 2 and beyond are shown below, like the rows of a frame.
    lcd_line *line = s->head ? s->head->next : nullptr;
    for (int row = 2; row < lcd.height && line != nullptr; row++) {
        line = line->next;
        lcd_hwputline(row, lcd_textbuildscrollingline(line), LCD_ROW_PLAIN);
    }
}

// ---------------------------------------------------------------- yes/no and clock

lcd_screen *lcd_yesnocreate(const char *options, const char *title, int choice)
{
    if (options == nullptr || title == nullptr) {
        log_entry(LOGL_ERR, "lcd_yesnocreate", "NULL yesno / title passed to function");
        return nullptr;
    }
    lcd_screen *s = lcd_framecreate();
    if (s == nullptr)
        return nullptr;
    s->type = LCD_YESNO;
    s->yesno = strdup(options);
    if (s->yesno == nullptr)
        log_entry(LOGL_FTL, "lcd_yesnocreate", "memory allocation failure");
    lcd_framesetline(s, 0, title);
    s->choice = choice;
    s->lastchoice = 0;
    for (const char *p = options; *p; p++)
        if (*p == '/')
            s->lastchoice++;
    return s;
}

int lcd_yesnocontrol(lcd_screen *screen, int command)
{
    if (screen == nullptr)
        return 0;
    if (command == LCD_CMD_PREV) {
        if (screen->choice > 0)
            screen->choice--;
        return 1;
    }
    if (command == LCD_CMD_NEXT) {
        if (screen->choice < screen->lastchoice)
            screen->choice++;
        return 1;
    }
    log_entry(LOGL_ERR, "lcd_yesnocontrol", "incorrect command passed to function");
    return 0;
}

int lcd_yesnoresult(lcd_screen *screen)
{
    if (screen == nullptr) {
        log_entry(LOGL_ERR, "lcd_yesnoresult", "NULL handle passed to function");
        return 0;
    }
    return screen->choice;
}

// The options row: the chosen option between "<" and ">", option text cut at width
// bytes (the markers and separators are added regardless).
static void lcd_build_options(lcd_screen *s)
{
    char *buf = s->linebuf;
    size_t cap = s->linebufsize;
    size_t used = 0;
    buf[0] = '\0';
    int k = 0;
    const char *opt = s->yesno ? s->yesno : "";
    for (int i = 0; i < lcd.width && opt[i] != '\0'; i++) {
        if (opt[i] == '/') {
            if (s->choice == k - 1)
                lcd_append(buf, cap, &used, ">");
            lcd_append(buf, cap, &used, "/");
        }
        if (i == 0 || opt[i] == '/') {
            if (s->choice == k)
                lcd_append(buf, cap, &used, "<");
            k++;
        }
        if (opt[i] != '/' && used + 1 < cap)
            used = static_cast<size_t>(lcd_strcatc(buf, lcd.width, opt[i]));
    }
    if (s->choice == s->lastchoice)
        lcd_append(buf, cap, &used, ">");
}

static void lcd_draw_yesno(lcd_screen *s)
{
    lcd_build_options(s);
    lcd_hwcursor(0, 0, 0);
    lcd_line *line = s->head;
    for (int row = 0; row < lcd.height; row++, line = line->next) {
        if (row == 1)
            lcd_hwputline(row, s->linebuf, LCD_ROW_PLAIN);
        else
            lcd_hwputline(row, lcd_textbuildscrollingline(line), LCD_ROW_PLAIN);
    }
}

lcd_screen *lcd_clockcreate(const char *title)
{
    if (title == nullptr) {
        log_entry(LOGL_ERR, "lcd_clockcreate", "NULL title passed to function");
        return nullptr;
    }
    lcd_screen *s = lcd_framecreate();
    if (s == nullptr)
        return nullptr;
    s->type = LCD_CLOCK;
    if (!lcd_framesetline(s, 0, title)) {
        lcd_delete(s);
        return nullptr;
    }
    return s;
}

void lcd_clocksetalarm(lcd_screen *screen, const struct tm *alarm, int on)
{
    if (screen == nullptr || alarm == nullptr) {
        log_entry(LOGL_ERR, "lcd_clocksetalarm", "NULL handle / alm passed to function");
        return;
    }
    screen->alarm_on = on;
    screen->alarm = *alarm;
}

// Puts a row formatted by strftime into a 14-byte buffer (n its result: 0 when the
// text did not fit, and the buffer is then undefined).
static void lcd_clock_row(int row, char (&buf)[14], size_t n)
{
    if (n == 0)
        buf[0] = '\0';
    lcd_hwputline(row, buf, LCD_ROW_PLAIN);
}

static void lcd_draw_clock(lcd_screen *s)
{
    lcd_hwcursor(0, 0, 0);
    time(&rawtime);
    timeinfo = localtime(&rawtime);
    if (timeinfo == nullptr)
        return;
    const char *title = s->head->text;
    if (lcd.caps & LCD_CAP_HWCLOCK) {
        log_entry(LOGL_DBG, "lcd_refresh", "refreshing hardware clock, %02d:%02d",
                  timeinfo->tm_hour, timeinfo->tm_min);
        lcd_hwclock(timeinfo, s->alarm_on, &s->alarm, 1, "AM", "PM", title);
        return;
    }
    log_entry(LOGL_DBG, "lcd_refresh", "refreshing software clock, %02d:%02d",
              timeinfo->tm_hour, timeinfo->tm_min);
    lcd_hwclearscr();
    lcd_hwputline(0, title, LCD_ROW_PLAIN);
    char buf[14];
    lcd_clock_row(1, buf, strftime(buf, sizeof buf, "%H:%M", timeinfo));
    lcd_clock_row(2, buf, strftime(buf, sizeof buf, "%a, %d-%b ", timeinfo));
    if (s->alarm_on)
        lcd_clock_row(3, buf, strftime(buf, sizeof buf, "(al %H:%M)", &s->alarm));
}

// ---------------------------------------------------------------- debug dumps

// One row of the picture: its marker, characters and blanks while the picture with
// the row's ending and the terminator fits in size bytes, then the ending.
static void lcd_dump_row(char *buf, size_t size, size_t *used, const char *text, bool selected)
{
    const size_t ending = 2;
    lcd_append(buf, size, used, selected ? "<" : " ");
    int chars = 0;
    bool full = false;
    for (int p = 0; text[p] != '\0' && chars < lcd.width;) {
        const char *piece = lcd_parsespecial(lcd_getutf8char(text, p));
        if (*used + strlen(piece) + ending + 1 > size) {
            full = true;
            break;
        }
        lcd_append(buf, size, used, piece);
        chars++;
        p = lcd_getnextcharacterpos(text, p);
        if (p == 0)
            break;
    }
    for (; !full && chars < lcd.width; chars++) {
        if (*used + 1 + ending + 1 > size)
            break;
        lcd_append(buf, size, used, " ");
    }
    lcd_append(buf, size, used, selected ? ">\n" : " \n");
}

void lcd_dumpscreen(char *buf, unsigned size)
{
    if (buf == nullptr || size == 0)
        return;
    buf[0] = '\0';
    char **rows = lcd_hwgetscreen();
    int *modes = lcd_hwgetselrows();
    if (rows == nullptr || modes == nullptr)
        return;
    size_t used = 0;
    for (int r = 0; r < lcd.height; r++) {
        if (used + 4 >= size)
            break;
        lcd_dump_row(buf, size, &used, rows[r], modes[r] == LCD_ROW_SELECTED);
    }
}

void lcd_dumpvars(lcd_screen *screen, const char *fmt, ...)
{
    if (screen == nullptr)
        return;
    printf("DEBUG DUMP LCD VARS - ");
    if (fmt != nullptr) {
        va_list ap;
        va_start(ap, fmt);
        vprintf(fmt, ap);
        va_end(ap);
    }
    printf("\n");
    if (screen->head == nullptr) {
        printf(" - EMPTY\n");
        return;
    }
    lcd_line *line = screen->head;
    for (int i = 0; i < screen->count; i++, line = line->next) {
        printf(" %02d: id=%02d, len=%02d, pos=%02d", i, line->id, line->len, line->pos);
        if (line == screen->selected)
            printf(", Selected");
        if (line == screen->top)
            printf(", Top Line");
        printf(", str=%s\n", line->text);
    }
}
