// paneltry: tries the display toolkit by hand. A menu leads to a text input, a yes/no
// question and the clock; keys on the terminal drive them:
//   up, left, k, h     previous entry / item / option
//   down, right, j, l  next
//   enter, space       take it
//   q                  back to the menu, or quit from the menu
// After every drawing the panel is pictured on standard output (lcd_dumpscreen). Run
// it on the display simulator and watch the panel with the viewer as well.
#include "panel/lcd.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

enum class paneltry_key { none, prev, next, take, quit, eof };

static termios paneltry_saved;
static bool paneltry_raw;
static bool paneltry_interactive;
// A line shown under the picture, for what the rows do not show.
static const char *paneltry_note = "";

static void paneltry_terminal_raw()
{
    if (!isatty(0) || tcgetattr(0, &paneltry_saved) == -1)
        return;
    termios t = paneltry_saved;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(0, TCSANOW, &t) == 0)
        paneltry_raw = true;
}

static void paneltry_terminal_restore()
{
    if (paneltry_raw)
        tcsetattr(0, TCSANOW, &paneltry_saved);
}

// One byte of input within timeout_ms (-1: wait), or -1 on timeout or end of input.
static int paneltry_byte(int timeout_ms, bool *eof)
{
    pollfd p = {0, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
        return -1;
    unsigned char c;
    if (read(0, &c, 1) != 1) {
        *eof = true;
        return -1;
    }
    return c;
}

// Waits for a key; when interactive, gives up after timeout_ms so the caller can tick.
static paneltry_key paneltry_read_key(int timeout_ms)
{
    bool eof = false;
    int c = paneltry_byte(paneltry_interactive ? timeout_ms : -1, &eof);
    if (eof)
        return paneltry_key::eof;
    if (c == 0x1B && paneltry_byte(50, &eof) == '[')
        c = paneltry_byte(50, &eof);
    switch (c) {
    case 'A': case 'D': case 'k': case 'h': return paneltry_key::prev;
    case 'B': case 'C': case 'j': case 'l': return paneltry_key::next;
    case '\n': case '\r': case ' ': return paneltry_key::take;
    case 'q': return paneltry_key::quit;
    case -1: return paneltry_key::none;
    }
    return paneltry_key::none;
}

static void paneltry_show()
{
    char picture[1024];
    lcd_dumpscreen(picture, sizeof picture);
    if (paneltry_interactive)
        printf("\033[H\033[2J%s%s\n(arrows or hjkl move, enter takes, q goes back)\n",
               picture, paneltry_note);
    else
        printf("%s%s--\n", picture, paneltry_note);
    fflush(stdout);
}

static void paneltry_draw(lcd_screen *s)
{
    lcd_refresh(s);
    paneltry_show();
}

static int paneltry_command(paneltry_key k)
{
    return k == paneltry_key::prev ? LCD_CMD_PREV : k == paneltry_key::next ? LCD_CMD_NEXT : LCD_CMD_SELECT;
}

static bool paneltry_moves(paneltry_key k)
{
    return k == paneltry_key::prev || k == paneltry_key::next || k == paneltry_key::take;
}

// Reads keys until one arrives, letting scrolling lines and clocks move meanwhile.
static paneltry_key paneltry_wait()
{
    for (;;) {
        paneltry_key k = paneltry_read_key(400);
        if (k != paneltry_key::none)
            return k;
        if (paneltry_interactive) {
            lcd_tick();
            paneltry_show();
        }
    }
}

static bool paneltry_name(char *name, int size)
{
    lcd_screen *in = lcd_inputcreate("abcdefghijklmnopqrstuvwxyz ", name, size);
    if (in == nullptr)
        return false;
    lcd_inputsetline(in, 2, "Type your name,");
    lcd_inputsetline(in, 3, "END when done");
    bool done = false;
    for (;;) {
        paneltry_draw(in);
        paneltry_key k = paneltry_wait();
        if (!paneltry_moves(k))
            break;
        if (lcd_inputcontrol(in, paneltry_command(k)) == 1) {
            done = true;
            break;
        }
    }
    lcd_delete(in);
    return done;
}

static int paneltry_question()
{
    lcd_screen *q = lcd_yesnocreate("Yes/No/Maybe", "Keep settings?", 0);
    if (q == nullptr)
        return -1;
    int answer = -1;
    for (;;) {
        paneltry_draw(q);
        paneltry_key k = paneltry_wait();
        if (k == paneltry_key::take) {
            answer = lcd_yesnoresult(q);
            break;
        }
        if (!paneltry_moves(k))
            break;
        lcd_yesnocontrol(q, paneltry_command(k));
    }
    lcd_delete(q);
    return answer;
}

static void paneltry_clock()
{
    lcd_screen *c = lcd_clockcreate("Front panel");
    if (c == nullptr)
        return;
    time_t later = time(nullptr) + 3600;
    struct tm alarm;
    if (localtime_r(&later, &alarm) != nullptr)
        lcd_clocksetalarm(c, &alarm, 1);
    // A display with a clock of its own draws it; the rows keep what they held.
    if (lcd_capabilities() & LCD_CAP_HWCLOCK)
        paneltry_note = "(the display shows its own clock)\n";
    paneltry_draw(c);
    paneltry_wait();
    paneltry_note = "";
    lcd_delete(c);
}

static const char *const paneltry_answers[] = {"Yes", "No", "Maybe"};

int main()
{
    if (!lcd_init())
        return 1;
    lcd_brightness(80);
    lcd_contrast(50);
    paneltry_interactive = isatty(0) && isatty(1);
    paneltry_terminal_raw();
    lcd_screen *menu = lcd_menucreate();
    lcd_menuaddentry(menu, 1, "Type a name", 1);
    lcd_menuaddentry(menu, 2, "Answer a question", 1);
    lcd_menuaddentry(menu, 3, "Show the clock", 1);
    lcd_menuaddentry(menu, 4, "Quit", 1);
    char name[17] = "";
    for (bool running = true; running;) {
        paneltry_draw(menu);
        paneltry_key k = paneltry_wait();
        if (k == paneltry_key::prev || k == paneltry_key::next) {
            lcd_menucontrol(menu, paneltry_command(k));
            continue;
        }
        if (k != paneltry_key::take)
            break;
        switch (lcd_menugetselid(menu)) {
        case 1:
            if (paneltry_name(name, sizeof name))
                lcd_frameprintf(menu, 1, "Name: %s", name);
            break;
        case 2: {
            int answer = paneltry_question();
            if (answer >= 0 && answer < 3)
                lcd_frameprintf(menu, 2, "Answer: %s", paneltry_answers[answer]);
            break;
        }
        case 3:
            paneltry_clock();
            break;
        default:
            running = false;
            break;
        }
    }
    lcd_delete(menu);
    lcd_exit();
    paneltry_terminal_restore();
    return 0;
}
