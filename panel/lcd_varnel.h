// Device layer of the front-panel display: geometry and capabilities read from the
// driver, the shadow rows, and every ioctl request sent to /dev/misc/lcd.
#pragma once

#include <ctime>

// Capability bits added to the driver's own word by the start-up probes.
inline constexpr unsigned LCD_CAP_BRIGHTNESS = 0x20;
inline constexpr unsigned LCD_CAP_CONTRAST = 0x40;
inline constexpr unsigned LCD_CAP_REQ9 = 0x80;
inline constexpr unsigned LCD_CAP_REQ10 = 0x100;
inline constexpr unsigned LCD_CAP_ICONS = 0x200;
inline constexpr unsigned LCD_CAP_AUXICONS = 0x400;
inline constexpr unsigned LCD_CAP_HWCLOCK = 0x800;

inline constexpr int LCD_CURSOR_HIDDEN = 10;
inline constexpr int LCD_CURSOR_SHOWN = 11;
inline constexpr int LCD_ROW_PLAIN = 10;
inline constexpr int LCD_ROW_SELECTED = 13;

// Linux ioctl encoding: direction in bits 31-30, size 29-16, type 15-8, number 7-0.
constexpr unsigned lcd_ioc(unsigned dir, unsigned nr, unsigned size)
{
    return dir << 30 | size << 16 | unsigned{'L'} << 8 | nr;
}
inline constexpr unsigned LCD_IOC_DIR_WRITE = 1;
inline constexpr unsigned LCD_IOC_DIR_READ = 2;

// The driver's request codes, sent exactly as the driver defines them (including the
// read direction of BRIGHTNESS and AUXICONS, which pass a value to the driver).
inline constexpr unsigned LCD_IOC_GETCAPS = 0x80044C15;
inline constexpr unsigned LCD_IOC_GETWIDTH = 0x80044C08;
inline constexpr unsigned LCD_IOC_GETHEIGHT = 0x80044C07;
inline constexpr unsigned LCD_IOC_GETAUXICONS = 0x80044C14;
inline constexpr unsigned LCD_IOC_BRIGHTNESS = 0x80044C0D;
inline constexpr unsigned LCD_IOC_CONTRAST = 0x40044C1B;
inline constexpr unsigned LCD_IOC_REQ9 = 0x80044C09;
inline constexpr unsigned LCD_IOC_REQ10 = 0x80044C0A;
inline constexpr unsigned LCD_IOC_ICONS = 0x40044C12;
inline constexpr unsigned LCD_IOC_AUXICONS = 0x80044C0E;
inline constexpr unsigned LCD_IOC_CLOCKLABELS = 0x40084C1D;
inline constexpr unsigned LCD_IOC_CLOCK = 0x40204C10;
inline constexpr unsigned LCD_IOC_REFRESH = 0x40184C00;

static_assert(LCD_IOC_GETCAPS == lcd_ioc(LCD_IOC_DIR_READ, 21, 4));
static_assert(LCD_IOC_GETWIDTH == lcd_ioc(LCD_IOC_DIR_READ, 8, 4));
static_assert(LCD_IOC_GETHEIGHT == lcd_ioc(LCD_IOC_DIR_READ, 7, 4));
static_assert(LCD_IOC_GETAUXICONS == lcd_ioc(LCD_IOC_DIR_READ, 20, 4));
static_assert(LCD_IOC_BRIGHTNESS == lcd_ioc(LCD_IOC_DIR_READ, 13, 4));
static_assert(LCD_IOC_CONTRAST == lcd_ioc(LCD_IOC_DIR_WRITE, 27, 4));
static_assert(LCD_IOC_REQ9 == lcd_ioc(LCD_IOC_DIR_READ, 9, 4));
static_assert(LCD_IOC_REQ10 == lcd_ioc(LCD_IOC_DIR_READ, 10, 4));
static_assert(LCD_IOC_ICONS == lcd_ioc(LCD_IOC_DIR_WRITE, 18, 4));
static_assert(LCD_IOC_AUXICONS == lcd_ioc(LCD_IOC_DIR_READ, 14, 4));
static_assert(LCD_IOC_CLOCKLABELS == lcd_ioc(LCD_IOC_DIR_WRITE, 29, 8));
static_assert(LCD_IOC_CLOCK == lcd_ioc(LCD_IOC_DIR_WRITE, 16, 32));
static_assert(LCD_IOC_REFRESH == lcd_ioc(LCD_IOC_DIR_WRITE, 0, 24));

constexpr unsigned lcd_ioc_size(unsigned request) { return request >> 16 & 0x3FFF; }

// Payload of LCD_IOC_REFRESH: the refresh block of the display record, sent in place.
struct lcd_refresh_req {
    char **rows;
    int cursor_x;
    int cursor_y;
    int cursor_mode;
    int *selrows;
    int *rowaux;
};

// Payload of LCD_IOC_CLOCK, built for each request.
struct lcd_clock_req {
    int hour;
    int min;
    int sec;
    int flag;
    int alarm_shown;
    int alarm_hour;
    int alarm_min;
    char *title;
};

// Payload of LCD_IOC_CLOCKLABELS.
struct lcd_clock_labels {
    const char *am;
    const char *pm;
};

#if defined(__arm__)
// On the appliance the records must match the sizes the request codes carry.
static_assert(sizeof(lcd_refresh_req) == 24 && lcd_ioc_size(LCD_IOC_REFRESH) == 24);
static_assert(sizeof(lcd_clock_req) == 32 && lcd_ioc_size(LCD_IOC_CLOCK) == 32);
static_assert(sizeof(lcd_clock_labels) == 8 && lcd_ioc_size(LCD_IOC_CLOCKLABELS) == 8);
#endif

// The display record. The fields from rows to rowaux are the refresh block: their
// address is the payload of LCD_IOC_REFRESH, so they stay contiguous and in order.
struct lcd_state {
    int width;
    int height;
    unsigned caps;
    unsigned icons;
    unsigned auxicons;
    char **rows;
    int cursor_x;
    int cursor_y;
    int cursor_mode;
    int *selrows;
    int *rowaux;
    int clockflag;
    char clocktitle[32];
};

extern lcd_state lcd;

// Reads geometry and capabilities, probes the optional requests, sets icons off and
// brightness and contrast to 15, allocates the shadow rows and sends them cleared.
// Returns 1 when ready, 0 when a table could not be allocated.
[[nodiscard]] int lcd_init();
// Frees the shadow tables; sends nothing. Geometry, capabilities and icons stay.
void lcd_exit();

// The capability word: the driver's own bits with the probed LCD_CAP_ bits added.
unsigned lcd_capabilities();
// Characters per row and number of rows, as read from the driver (0 before lcd_init).
int lcd_width();
int lcd_height();

// Sends percent (clamped to 0..100) scaled to 0..31; 0 without LCD_CAP_BRIGHTNESS.
int lcd_brightness(int percent);
// Sends percent clamped to 0..100; 0 without LCD_CAP_CONTRAST.
int lcd_contrast(int percent);
// Stores icon 1..11 on (on == 1) or off and sends its word when the display has those
// icons. Returns 1 for a known icon, 0 for any other number (nothing changes).
int lcd_seticon(int icon, int on);
// Returns 1 when icon 1..11 is on, else 0.
int lcd_geticon(int icon);

// Empties every shadow row (mode plain) and hides the cursor at 0,0; sends nothing.
void lcd_hwclearscr();
// Stores at most 3*width bytes of text in the row and the mode (plain or selected).
// Returns 1, or 0 for a row out of range or a null text (nothing stored) and for an
// unknown mode (text stored, mode kept).
int lcd_hwputline(int row, const char *text, int mode);
// Places the cursor at col 0..width-1 of row 0 or 1 (below height); mode 0 hides it,
// 1 shows it. Returns 1, or 0 with the cursor unchanged when out of range.
int lcd_hwcursor(int col, int row, int mode);
// Sends the shadow rows and cursor in one request; 1 on success, else 0.
int lcd_hwrefresh();
// Sends labels and the time (and alarm when alarm_on and alarm given) to the display's
// own clock. Returns 0 without LCD_CAP_HWCLOCK, else the clock request's success.
int lcd_hwclock(const struct tm *now, int alarm_on, const struct tm *alarm, int flag,
                const char *am, const char *pm, const char *title);

// The shadow row table (height texts) and the row mode table; null before lcd_init.
char **lcd_hwgetscreen();
int *lcd_hwgetselrows();

// Sends one request on a freshly opened /dev/misc/lcd (fatal when it cannot be opened).
// Returns 1 unless the request returned -1 (then 0, with the request's errno).
int lcd_hwdoioctl(unsigned request, void *payload);
