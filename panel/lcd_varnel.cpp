// Device layer: the only code that talks to the display driver.
#include "panel/lcd_varnel.h"
#include "panel/log_varnel.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Keeps a shadow copy of the display in memory and passes it to the driver through ioctl calls on
// one device node. Row text, row styles and the cursor are changed in the shared lcd record first,
// and the driver sees them when lcd_hwrefresh sends the block. Icons, brightness, contrast and the
// clock go out at once, if the capability bits allow it. lcd_init must run first, because it fills
// in those bits and the display size and allocates the rows; lcd_exit frees them.
lcd_state lcd;

static constexpr char lcd_node[] = "/dev/misc/lcd";

// The refresh block is sent in place, so it must have the payload's layout.
static_assert(offsetof(lcd_state, cursor_x) - offsetof(lcd_state, rows) == offsetof(lcd_refresh_req, cursor_x));
static_assert(offsetof(lcd_state, cursor_y) - offsetof(lcd_state, rows) == offsetof(lcd_refresh_req, cursor_y));
static_assert(offsetof(lcd_state, cursor_mode) - offsetof(lcd_state, rows) == offsetof(lcd_refresh_req, cursor_mode));
static_assert(offsetof(lcd_state, selrows) - offsetof(lcd_state, rows) == offsetof(lcd_refresh_req, selrows));
static_assert(offsetof(lcd_state, rowaux) - offsetof(lcd_state, rows) == offsetof(lcd_refresh_req, rowaux));

// Opens and closes the node on each call, so no descriptor is held between requests. Returns 1
// unless the ioctl gave -1; errno then still holds the ioctl's error.
int lcd_hwdoioctl(unsigned request, void *payload)
{
    int fd = open(lcd_node, O_RDWR);
    if (fd == -1)
        log_entry(LOGL_FTL, "lcd_hwdoioctl", "IOCTL, unable to open /dev/misc/lcd");
    int rc = ioctl(fd, request, payload);
    // Logging and close may both change errno, and lcd_probe_all needs the ioctl's own value to
    // recognise ENOSYS.
    int saved = errno;
    if (rc == -1)
        log_entry(LOGL_INF, "lcd_hwdoioctl",
                  "SLCD_doioctl failed: dir=%d, type=%d, nr=%d, size=%d, err=%s\n",
                  static_cast<int>(request >> 30), static_cast<int>(request >> 8 & 0xFF),
                  static_cast<int>(request & 0xFF), static_cast<int>(lcd_ioc_size(request)),
                  strerror(saved));
    close(fd);
    errno = saved;
    return rc != -1;
}

struct lcd_probe {
    unsigned request;
    unsigned cap;
};

static constexpr std::array<lcd_probe, 6> lcd_probes = {{
    {LCD_IOC_BRIGHTNESS, LCD_CAP_BRIGHTNESS},
    {LCD_IOC_CONTRAST, LCD_CAP_CONTRAST},
    {LCD_IOC_REQ9, LCD_CAP_REQ9},
    {LCD_IOC_REQ10, LCD_CAP_REQ10},
    {LCD_IOC_ICONS, LCD_CAP_ICONS},
    {LCD_IOC_CLOCKLABELS, LCD_CAP_HWCLOCK},
}};

// A driver answers a request it lacks with ENOSYS; any other outcome counts as support.
static void lcd_probe_all()
{
    for (const lcd_probe &p : lcd_probes) {
        // One zeroed buffer serves each probe, so it must be at least as large as the int
        // payloads. The probes are real requests carrying zeros, which is why lcd_init sets icon,
        // brightness and contrast after probing.
        lcd_clock_labels zero = {};
        static_assert(sizeof zero >= sizeof(int));
        if (lcd_hwdoioctl(p.request, &zero) || errno != ENOSYS)
            lcd.caps |= p.cap;
    }
}

// The tables are built in locals and published only when all three exist, so a
// failed start-up leaves no half-made shadow behind.
static int lcd_alloc_rows()
{
    size_t n = lcd.height > 0 ? static_cast<size_t>(lcd.height) : 0;
    // calloc may return null for zero elements, which would look like an allocation failure, so at
    // least one slot is requested.
    size_t slots = n ? n : 1;
    char **rows = static_cast<char **>(calloc(slots, sizeof *rows));
    int *selrows = static_cast<int *>(calloc(slots, sizeof *selrows));
    int *rowaux = static_cast<int *>(calloc(slots, sizeof *rowaux));
    if (rows == nullptr || selrows == nullptr || rowaux == nullptr) {
        free(rows);
        free(selrows);
        free(rowaux);
        return 0;
    }
    // Three bytes per character plus the terminator: a width of 16 gives 49 bytes. lcd_hwputline
    // relies on this size.
    size_t size = 3 * static_cast<size_t>(lcd.width > 0 ? lcd.width : 0) + 1;
    for (size_t i = 0; i < n; i++) {
        rows[i] = static_cast<char *>(calloc(size, 1));
        if (rows[i] == nullptr)
            log_entry(LOGL_FTL, "lcd_init", "memory allocation failure");
        selrows[i] = LCD_ROW_PLAIN;
    }
    lcd.rows = rows;
    lcd.selrows = selrows;
    lcd.rowaux = rowaux;
    return 1;
}

// The order matters: capabilities and probes come before the setters that test them, and the size
// comes before the row allocation. Returns 0 only when the row tables cannot be allocated.
int lcd_init()
{
    lcd_hwdoioctl(LCD_IOC_GETCAPS, &lcd.caps);
    lcd_hwdoioctl(LCD_IOC_GETWIDTH, &lcd.width);
    lcd_hwdoioctl(LCD_IOC_GETHEIGHT, &lcd.height);
    int aux = 0;
    lcd_hwdoioctl(LCD_IOC_GETAUXICONS, &aux);
    if (aux != 0)
        lcd.caps |= LCD_CAP_AUXICONS;
    lcd_probe_all();
    lcd.icons = 0;
    lcd.auxicons = 0;
    lcd_seticon(1, 0);
    lcd_brightness(15);
    lcd_contrast(15);
    if (!lcd_alloc_rows())
        return 0;
    lcd_hwclearscr();
    lcd_hwrefresh();
    return 1;
}

// Needs lcd.height unchanged since lcd_init, as it counts the rows to free. The pointers are
// nulled, so a second call does nothing and lcd_hwputline refuses text.
void lcd_exit()
{
    if (lcd.rows != nullptr)
        for (int i = 0; i < lcd.height; i++)
            free(lcd.rows[i]);
    free(lcd.rows);
    free(lcd.selrows);
    free(lcd.rowaux);
    lcd.rows = nullptr;
    lcd.selrows = nullptr;
    lcd.rowaux = nullptr;
}

unsigned lcd_capabilities() { return lcd.caps; }
int lcd_width() { return lcd.width; }
int lcd_height() { return lcd.height; }

static int lcd_clamp_percent(int percent)
{
    return percent < 0 ? 0 : percent > 100 ? 100 : percent;
}

int lcd_brightness(int percent)
{
    if (!(lcd.caps & LCD_CAP_BRIGHTNESS))
        return 0;
    // Scales 0..100 to the levels 0..31, multiplying first to keep precision: 15 gives 465 / 100 =
    // 4, and 100 gives 31.
    int level = lcd_clamp_percent(percent) * 31 / 100;
    return lcd_hwdoioctl(LCD_IOC_BRIGHTNESS, &level);
}

int lcd_contrast(int percent)
{
    if (!(lcd.caps & LCD_CAP_CONTRAST))
        return 0;
    int value = lcd_clamp_percent(percent);
    return lcd_hwdoioctl(LCD_IOC_CONTRAST, &value);
}

// Icons 1 to 9 use bits 0 to 8 of one word, 10 and 11 use bits 0 and 1 of the other. Any value of
// on except 1 clears the bit. The word changes even if the display lacks the icons, so lcd_geticon
// reports the requested state.
int lcd_seticon(int icon, int on)
{
    if (icon < 1 || icon > 11)
        return 0;
    unsigned &word = icon <= 9 ? lcd.icons : lcd.auxicons;
    unsigned bit = icon <= 9 ? 1u << (icon - 1) : 1u << (icon - 10);
    if (on == 1)
        word |= bit;
    else
        word &= ~bit;
    if (icon <= 9 && (lcd.caps & LCD_CAP_ICONS))
        lcd_hwdoioctl(LCD_IOC_ICONS, &lcd.icons);
    if (icon >= 10 && (lcd.caps & LCD_CAP_AUXICONS))
        lcd_hwdoioctl(LCD_IOC_AUXICONS, &lcd.auxicons);
    return 1;
}

int lcd_geticon(int icon)
{
    if (icon >= 1 && icon <= 9)
        return (lcd.icons >> (icon - 1)) & 1;
    if (icon == 10 || icon == 11)
        return (lcd.auxicons >> (icon - 10)) & 1;
    return 0;
}

// Empties only the shadow; the display changes at the next lcd_hwrefresh.
void lcd_hwclearscr()
{
    if (lcd.rows == nullptr)
        return;
    for (int i = 0; i < lcd.height; i++) {
        lcd.rows[i][0] = '\0';
        lcd.selrows[i] = LCD_ROW_PLAIN;
    }
    lcd_hwcursor(0, 0, 0);
}

int lcd_hwputline(int row, const char *text, int mode)
{
    if (lcd.rows == nullptr || row < 0 || row >= lcd.height || text == nullptr)
        return 0;
    // The limit counts bytes and leaves room for the terminator: with a width of 16, at most 48
    // bytes are copied and the terminator lands at index 48 at the latest.
    size_t max = lcd.width > 0 ? 3 * static_cast<size_t>(lcd.width) : 0;
    size_t n = strnlen(text, max);
    memcpy(lcd.rows[row], text, n);
    lcd.rows[row][n] = '\0';
    if (mode != LCD_ROW_PLAIN && mode != LCD_ROW_SELECTED)
        return 0;
    lcd.selrows[row] = mode;
    return 1;
}

// Accepts only the first two rows. A mode other than 0 or 1 moves the cursor but keeps its
// visibility.
int lcd_hwcursor(int col, int row, int mode)
{
    if (col < 0 || col >= lcd.width || row < 0 || row > 1 || row >= lcd.height)
        return 0;
    lcd.cursor_x = col;
    lcd.cursor_y = row;
    if (mode == 0)
        lcd.cursor_mode = LCD_CURSOR_HIDDEN;
    else if (mode == 1)
        lcd.cursor_mode = LCD_CURSOR_SHOWN;
    return 1;
}

int lcd_hwrefresh()
{
    // The address of the rows member is the start of the payload; the fields after it go along, in
    // the layout asserted above.
    return lcd_hwdoioctl(LCD_IOC_REFRESH, &lcd.rows);
}

int lcd_hwclock(const struct tm *now, int alarm_on, const struct tm *alarm, int flag,
                const char *am, const char *pm, const char *title)
{
    if (!(lcd.caps & LCD_CAP_HWCLOCK))
        return 0;
    // The title is cut to fit lcd.clocktitle, and a null title becomes an empty string. The
    // request points to this copy, not to the caller's text.
    size_t n = title ? strnlen(title, sizeof lcd.clocktitle - 1) : 0;
    if (n)
        memcpy(lcd.clocktitle, title, n);
    lcd.clocktitle[n] = '\0';
    lcd.clockflag = flag != 0;
    lcd_clock_labels labels = {am, pm};
    lcd_hwdoioctl(LCD_IOC_CLOCKLABELS, &labels);
    lcd_clock_req req = {};
    // Without a time, the hour, minute and second stay zero from the initialisation; the alarm
    // fields do likewise unless it is on and given.
    if (now != nullptr) {
        req.hour = now->tm_hour;
        req.min = now->tm_min;
        req.sec = now->tm_sec;
    }
    req.flag = lcd.clockflag;
    if (alarm_on && alarm != nullptr) {
        req.alarm_shown = 1;
        req.alarm_hour = alarm->tm_hour;
        req.alarm_min = alarm->tm_min;
    }
    req.title = lcd.clocktitle;
    return lcd_hwdoioctl(LCD_IOC_CLOCK, &req);
}

// Hands out the live shadow rows, not a copy; null before lcd_init and after lcd_exit.
char **lcd_hwgetscreen() { return lcd.rows; }
int *lcd_hwgetselrows() { return lcd.selrows; }
