// The panel's UTF-8 functions and renderer for random texts on displays of random
// size (on the linked-in driver simulator). Input: width byte, height byte, screen
// kind byte, then texts separated by newlines; the bytes of the last text double as
// the commands given to the screen between refreshes.
#include "panel/lcd.h"
#include "tests/fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

// Walks the text forwards and backwards by characters, as the screens do: a lead
// byte with the continuation bytes after it is one character, any other byte (a
// stray continuation byte too) one by itself, in every function alike.
static void check_utf8(const char *text)
{
    int len = static_cast<int>(strlen(text));
    int chars = lcd_strlen(text);
    if (chars > len)
        abort();
    if (len == 0)
        return;
    int steps = 1;
    for (int p = 0;;) {
        const char *ch = lcd_getutf8char(text, p);
        if (strlen(ch) < 1 || strlen(ch) > 3 || memcmp(ch, text + p, strlen(ch)) != 0)
            abort();
        int next = lcd_getnextcharacterpos(text, p);
        if (next == 0)
            break;
        if (next <= p || next >= len || lcd_getprevcharacterpos(text, next) != p)
            abort();
        p = next;
        steps++;
    }
    if (steps != chars)
        abort();
    int prev = lcd_getprevcharacterpos(text, 0);
    if (prev < 0 || prev >= len)
        abort();
    char buf[8] = "";
    for (int i = 0; i < 10; i++)
        if (lcd_strcatc(buf, 4, text[i % len] ? text[i % len] : 'x') > 4)
            abort();
}

static void check_rows()
{
    for (int r = 0; r < lcd.height; r++)
        if (strnlen(lcd.rows[r], 3 * static_cast<size_t>(lcd.width) + 1) > 3 * static_cast<size_t>(lcd.width))
            abort();
}

static void start_display(int width, int height)
{
    static int shown_width = -1, shown_height = -1;
    if (width == shown_width && height == shown_height)
        return;
    lcd_exit();
    lcd = lcd_state{};
    setenv("LCDSIM_WIDTH", std::to_string(width).c_str(), 1);
    setenv("LCDSIM_HEIGHT", std::to_string(height).c_str(), 1);
    if (lcd_init() != 1)
        abort();
    shown_width = width;
    shown_height = height;
}

static lcd_screen *build(int kind, const std::vector<std::string> &texts, char *result, int maxlen)
{
    const char *first = texts.empty() ? "" : texts[0].c_str();
    const char *second = texts.size() > 1 ? texts[1].c_str() : "";
    switch (kind) {
    case 0: {
        lcd_screen *s = lcd_framecreate();
        for (size_t i = 0; s && i < texts.size(); i++)
            lcd_framesetline(s, static_cast<int>(i), texts[i].c_str());
        if (s && texts.size() > 2)
            lcd_framebar(s, 1, 0, 100, static_cast<unsigned char>(texts[2][0]) % 120, texts[2].size() % 2);
        return s;
    }
    case 1: {
        lcd_screen *s = lcd_menucreate();
        for (size_t i = 0; i < texts.size(); i++)
            lcd_menuaddentry(s, static_cast<int>(i), texts[i].c_str(), static_cast<int>(i % 2));
        lcd_menusort(s);
        return s;
    }
    case 2: {
        // The starting text of the result, cut to its buffer.
        strncpy(result, second, static_cast<size_t>(maxlen) - 1);
        result[maxlen - 1] = '\0';
        lcd_screen *s = lcd_inputcreate(first, result, maxlen);
        for (size_t i = 2; s && i < texts.size(); i++)
            lcd_inputsetline(s, static_cast<int>(i), texts[i].c_str());
        return s;
    }
    default:
        return lcd_yesnocreate(first, second, texts.size() > 2 ? static_cast<int>(texts[2].size()) : 0);
    }
}

static void control(lcd_screen *s, int kind, unsigned char command)
{
    switch (kind) {
    case 1:
        lcd_menucontrol(s, command % 4);
        (void)lcd_menugetselid(s);
        (void)lcd_menugetsels(s);
        break;
    case 2:
        lcd_inputcontrol(s, command % 3);
        break;
    case 3:
        lcd_yesnocontrol(s, command % 3);
        (void)lcd_yesnoresult(s);
        break;
    default:
        break;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    // The toolkit serves displays of up to 42 columns.
    int width = 1 + data[0] % 42;
    int height = 1 + data[1] % 8;
    int kind = data[2] % 4;
    std::vector<std::string> texts = fuzz_split(data + 3, size - 3, '\n');
    for (std::string &t : texts) {
        t.erase(std::remove(t.begin(), t.end(), '\0'), t.end());
        check_utf8(t.c_str());
    }
    start_display(width, height);

    int maxlen = 1 + static_cast<int>(size % 40);
    std::vector<char> result(static_cast<size_t>(maxlen) + 1, '\0');
    lcd_screen *s = build(kind, texts, result.data(), maxlen);
    if (!s)
        return 0;
    const std::string commands = texts.empty() ? "" : texts.back();
    for (size_t i = 0; i < commands.size() && i < 64; i++) {
        control(s, kind, static_cast<unsigned char>(commands[i]));
        lcd_refresh(s);
        check_rows();
        lcd_tick();
        check_rows();
    }
    lcd_refresh(s);
    check_rows();
    if (kind == 2 && strlen(result.data()) >= static_cast<size_t>(maxlen))
        abort();
    lcd_delete(s);
    lcd_currentscreen = nullptr;
    return 0;
}
