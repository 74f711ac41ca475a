// Stand-in for the front-panel display driver, preloaded into a program (LD_PRELOAD)
// or linked into a test. It answers open, ioctl and close on /dev/misc/lcd, keeps the
// display state, appends every request decoded to a trace file and writes the panel
// to a state file for the viewer. Every other path and descriptor is passed through.
//
// Environment (read at every open of the node):
//   LCDSIM_WIDTH, LCDSIM_HEIGHT  geometry (16, 4)
//   LCDSIM_CAPS                  the driver's own capability word (0)
//   LCDSIM_AUXICONS              answer of the aux-icon presence request (1)
//   LCDSIM_FAIL                  requests that fail: NAME:ERRNO,... (ERRNO a name or
//                                number; NAME one of the request names below or ALL)
//   LCDSIM_OPEN                  errno name with which opening the node fails
//   LCDSIM_TRACE                 file the decoded requests are appended to
//   LCDSIM_STATE                 file rewritten with the panel after every request
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

// Our own entry points, bound to the C library's names by assembler labels, so that
// both the plain and the 64-bit-offset/time variants are caught on every platform.
extern "C" {
// A call to one of these names lands here first. The open variants send the panel's node to
// open_node, which puts a descriptor into lcd_fds; handle_ioctl answers requests on descriptors in
// that table, and close takes them out again. What the requests set is kept in one display, d,
// from which the state file is written. The definitions further down take their labels from these
// declarations, so the two must match.
int lcdsim_open(const char *path, int flags, ...) __asm__("open");
int lcdsim_open64(const char *path, int flags, ...) __asm__("open64");
// The C library's headers call the _2 forms in fortified builds when open is used without a mode,
// so there is no variable argument to read.
int lcdsim_open_2(const char *path, int flags) __asm__("__open_2");
int lcdsim_open64_2(const char *path, int flags) __asm__("__open64_2");
int lcdsim_ioctl(int fd, unsigned long request, ...) __asm__("ioctl");
int lcdsim_ioctl_time64(int fd, unsigned long request, ...) __asm__("__ioctl_time64");
int lcdsim_close(int fd) __asm__("close");
}

namespace {

// Compared as exact text, so another spelling of the same path goes to the real open.
constexpr char node[] = "/dev/misc/lcd";

struct request_name {
    unsigned code;
    const char *name;
};

// The names serve both the trace and LCDSIM_FAIL. A code without an entry here is answered with
// ENOTTY before do_request sees it, so a new request needs an entry here as well as a case there.
constexpr request_name requests[] = {
    {0x80044C15, "GETCAPS"},     {0x80044C08, "GETWIDTH"},   {0x80044C07, "GETHEIGHT"},
    {0x80044C14, "GETAUXICONS"}, {0x80044C0D, "BRIGHTNESS"}, {0x40044C1B, "CONTRAST"},
    {0x80044C09, "REQ9"},        {0x80044C0A, "REQ10"},      {0x40044C12, "ICONS"},
    {0x80044C0E, "AUXICONS"},    {0x40084C1D, "CLOCKLABELS"}, {0x40204C10, "CLOCK"},
    {0x40184C00, "REFRESH"},
};

struct errno_name {
    int value;
    const char *name;
};

// Searched in both directions: by name for the environment settings, by value for the trace.
constexpr errno_name errnos[] = {
    {ENOSYS, "ENOSYS"}, {EIO, "EIO"},     {EINVAL, "EINVAL"}, {ENOTTY, "ENOTTY"},
    {EPERM, "EPERM"},   {EBUSY, "EBUSY"}, {ENOENT, "ENOENT"}, {EACCES, "EACCES"},
    {EFAULT, "EFAULT"}, {ENODEV, "ENODEV"},
};

// The driver's view of the payloads: the program's natural layout.
struct refresh_req {
    // All three tables belong to the calling program and must have at least d.height entries,
    // since do_refresh reads that many from each.
    char **rows;
    int cursor_x, cursor_y, cursor_mode;
    int *selrows;
    int *rowaux;
};
struct clock_req {
    int hour, min, sec, flag, alarm_shown, alarm_hour, alarm_min;
    char *title;
};
struct clock_labels {
    const char *am, *pm;
};

constexpr int max_rows = 64;
constexpr int max_width = 128;
// Up to three bytes for each column plus the terminator: 3 * 128 + 1 = 385.
constexpr int row_size = 3 * max_width + 1;

// Brightness and contrast stay -1 until a program sets them, which lets the state file tell "never
// set" from 0.
struct display {
    int width = 16, height = 4;
    unsigned caps = 0;
    int auxicons_present = 1;
    int brightness = -1, contrast = -1;
    unsigned icons = 0, auxicons = 0;
    int cursor_x = 0, cursor_y = 0, cursor_mode = 10;
    int refreshes = 0;
    char rows[max_rows][row_size] = {};
    int modes[max_rows] = {};
    bool clock = false;
    clock_req clk = {};
    char clock_title[64] = {};
    char am[16] = {}, pm[16] = {};
};

// Lives as long as the process. Opening the node again refreshes only what configure reads; rows,
// icons and the clock stay from before.
display d;
// The first lcd_fd_count entries are the open panel descriptors, in no fixed order.
int lcd_fds[16];
int lcd_fd_count;

template <typename F> F real(const char *name)
{
    // RTLD_NEXT finds the definition after this object in the search order. Calling open, ioctl or
    // close by name would come straight back here. F must match the real signature, as nothing
    // checks the cast.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using open_fn = int (*)(const char *, int, ...);
using ioctl_fn = int (*)(int, unsigned long, ...);
using close_fn = int (*)(int);

int errno_by_name(const char *s)
{
    for (const errno_name &e : errnos)
        if (strcmp(s, e.name) == 0)
            return e.value;
    // A text that is neither a listed name nor a number gives 0, which handle_ioctl takes as no
    // failure.
    return atoi(s);
}

const char *errno_text(int e)
{
    for (const errno_name &n : errnos)
        if (n.value == e)
            return n.name;
    return "E?";
}

int env_int(const char *name, int dflt)
{
    const char *v = getenv(name);
    // Base 0 accepts hexadecimal and octal too: "0x10" is 16 and "010" is 8. An unset or empty
    // variable gives the default.
    return v && *v ? static_cast<int>(strtol(v, nullptr, 0)) : dflt;
}

void configure()
{
    d.width = env_int("LCDSIM_WIDTH", 16);
    d.height = env_int("LCDSIM_HEIGHT", 4);
    // A size out of range becomes the maximum, not the default, so a width of -1 gives 128. These
    // limits keep the loops over d.height within the fixed arrays. Zero is accepted.
    if (d.width < 0 || d.width > max_width)
        d.width = max_width;
    if (d.height < 0 || d.height > max_rows)
        d.height = max_rows;
    d.caps = static_cast<unsigned>(env_int("LCDSIM_CAPS", 0));
    d.auxicons_present = env_int("LCDSIM_AUXICONS", 1);
}

const char *request_label(unsigned code)
{
    for (const request_name &r : requests)
        if (r.code == code)
            return r.name;
    return nullptr;
}

// The errno configured for a request name in LCDSIM_FAIL, or 0.
int configured_failure(const char *name)
{
    const char *list = getenv("LCDSIM_FAIL");
    if (list == nullptr)
        return 0;
    // strtok_r and the cut at the colon write into the text, so they work on a copy and leave the
    // environment as it was. A list longer than 511 bytes is cut.
    char buf[512];
    snprintf(buf, sizeof buf, "%s", list);
    for (char *save = nullptr, *item = strtok_r(buf, ",", &save); item;
         item = strtok_r(nullptr, ",", &save)) {
        char *colon = strchr(item, ':');
        if (colon == nullptr)
            continue;
        *colon = '\0';
        // The first entry that fits wins: with "ALL:EIO,CLOCK:EPERM" a CLOCK request fails with
        // EIO.
        if (strcmp(item, name) == 0 || strcmp(item, "ALL") == 0)
            return errno_by_name(colon + 1);
    }
    return 0;
}

// ---- output files, written with the real calls so they never loop back here

void append_file(const char *path, const char *data, size_t n, int flags)
{
    // The caller's flags choose between adding to the file and replacing it. write is not among
    // the replaced names, so it can be called directly below.
    int fd = real<open_fn>("open")(path, O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    if (fd == -1)
        return;
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        // An error ends the output silently, so a full disk does not disturb the program under
        // test.
        if (w <= 0)
            break;
        data += w;
        n -= static_cast<size_t>(w);
    }
    real<close_fn>("close")(fd);
}

// Collects one trace entry or one whole state in a fixed buffer. What does not fit is dropped, and
// len stays at most sizeof buf - 1.
struct text {
    char buf[8192];
    size_t len = 0;
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(buf + len, sizeof buf - len, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length it wanted, not what it stored. With len at 8190 there is
        // room for one character and the terminator, so a five-character text moves len to 8191
        // only; later additions leave it there.
        if (n > 0)
            len += static_cast<size_t>(n) < sizeof buf - len ? static_cast<size_t>(n) : sizeof buf - len - 1;
    }
    // A quoted text: bytes below 0x20, the quote and the backslash escaped.
    void quoted(const char *s)
    {
        add("\"");
        for (; s && *s; s++) {
            // Without the cast, bytes from 0x80 up could be negative and count as below 0x20. As
            // it is they pass unchanged, so UTF-8 glyphs stay readable in the trace.
            unsigned char c = static_cast<unsigned char>(*s);
            if (c < 0x20 || c == '"' || c == '\\')
                add("\\x%02x", c);
            else
                add("%c", c);
        }
        add("\"");
    }
    void hex(const char *s)
    {
        // The dash keeps an empty field visible, so the number of fields on a line does not
        // change. "Hi" becomes 4869.
        if (s == nullptr || *s == '\0')
            add("-");
        for (; s && *s; s++)
            add("%02x", static_cast<unsigned char>(*s));
    }
};

void trace(const text &t)
{
    // The variable is looked up and the file opened anew for every entry, so a test may delete the
    // file or name another between requests.
    const char *path = getenv("LCDSIM_TRACE");
    if (path && *path)
        append_file(path, t.buf, t.len, O_APPEND);
}

void trace_line(const char *line)
{
    text t;
    t.add("%s\n", line);
    trace(t);
}

void write_state()
{
    const char *path = getenv("LCDSIM_STATE");
    if (!path || !*path)
        return;
    text t;
    t.add("width %d\nheight %d\ncaps 0x%x\nbrightness %d\ncontrast %d\n", d.width, d.height,
          d.caps, d.brightness, d.contrast);
    t.add("icons 0x%x\nauxicons 0x%x\ncursor %d %d %d\nrefreshes %d\n", d.icons, d.auxicons,
          d.cursor_x, d.cursor_y, d.cursor_mode, d.refreshes);
    // This line exists only once a CLOCK request has succeeded. The texts are in hex because a
    // title may contain spaces, which also separate the fields.
    if (d.clock) {
        t.add("clock %02d:%02d:%02d %d %d %02d:%02d ", d.clk.hour, d.clk.min, d.clk.sec,
              d.clk.flag, d.clk.alarm_shown, d.clk.alarm_hour, d.clk.alarm_min);
        t.hex(d.clock_title);
        t.add(" ");
        t.hex(d.am);
        t.add(" ");
        t.hex(d.pm);
        t.add("\n");
    }
    for (int i = 0; i < d.height; i++) {
        t.add("row %d %d ", i, d.modes[i]);
        t.hex(d.rows[i]);
        t.add("\n");
    }
    // Written beside and renamed, so a viewer never reads half a state.
    char tmp[4096];
    // The temporary file shares the directory of the final one, since rename works only within one
    // file system.
    snprintf(tmp, sizeof tmp, "%s.tmp", path);
    append_file(tmp, t.buf, t.len, O_TRUNC);
    rename(tmp, path);
}

// Copies a NUL-terminated text of at most size bytes (terminator included) from the
// program; false when there is no terminator within size bytes.
bool copy_text(char *dst, size_t dstsize, const char *src, size_t size)
{
    if (src == nullptr)
        return false;
    // Looks no further than size bytes, so an unterminated text is refused rather than followed. A
    // terminated text too long for dst is cut and still counts as success.
    const void *nul = memchr(src, '\0', size);
    if (nul == nullptr)
        return false;
    size_t n = static_cast<size_t>(static_cast<const char *>(nul) - src);
    if (n >= dstsize)
        n = dstsize - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
    return true;
}

// ---- requests; each returns 0 or an errno, and describes itself into t

int do_refresh(const refresh_req *r, text &t)
{
    // The checks come before any change to d, so a refused refresh leaves the display as it was.
    // Each refusal adds its reason to the trace entry.
    if (r->rows == nullptr || r->selrows == nullptr || r->rowaux == nullptr) {
        t.add(" error: null table");
        return EFAULT;
    }
    if (r->cursor_mode != 10 && r->cursor_mode != 11) {
        t.add(" error: cursor mode %d", r->cursor_mode);
        return EINVAL;
    }
    // Rows are gathered here first, because a later row may still be refused. It is static as it
    // takes 64 * 385 = 24640 bytes, a lot for the stack of the program it is loaded into.
    static char rows[max_rows][row_size];
    for (int i = 0; i < d.height; i++) {
        // At width 16 the terminator must be among the first 49 bytes, which leaves 48 for the
        // text.
        if (!copy_text(rows[i], row_size, r->rows[i], 3 * static_cast<size_t>(d.width) + 1)) {
            t.add(" error: row %d not terminated within %d bytes", i, 3 * d.width + 1);
            return EFAULT;
        }
        if (r->selrows[i] != 10 && r->selrows[i] != 13) {
            t.add(" error: row %d mode %d", i, r->selrows[i]);
            return EINVAL;
        }
        if (r->rowaux[i] != 0) {
            t.add(" error: row %d aux %d", i, r->rowaux[i]);
            return EINVAL;
        }
    }
    // Nothing can fail from here on, so the new content is taken over.
    t.add(" cursor=%d,%d,%s", r->cursor_x, r->cursor_y, r->cursor_mode == 11 ? "shown" : "hidden");
    t.add(" rows=");
    for (int i = 0; i < d.height; i++) {
        memcpy(d.rows[i], rows[i], row_size);
        d.modes[i] = r->selrows[i];
        if (i)
            t.add("|");
        t.quoted(rows[i]);
    }
    t.add(" modes=");
    for (int i = 0; i < d.height; i++)
        t.add(i ? ",%d" : "%d", d.modes[i]);
    d.cursor_x = r->cursor_x;
    d.cursor_y = r->cursor_y;
    d.cursor_mode = r->cursor_mode;
    d.refreshes++;
    return 0;
}

int do_clock(const clock_req *c, text &t)
{
    char title[64];
    // The limit of 32 includes the terminator: 31 characters pass and 32 are refused, although the
    // buffer could hold them.
    if (!copy_text(title, sizeof title, c->title, 32)) {
        t.add(" error: title not terminated within 32 bytes");
        return EFAULT;
    }
    // This copies the program's title pointer too, which may be stale by the next request.
    // write_state therefore reads clock_title, filled below.
    d.clk = *c;
    d.clock = true;
    snprintf(d.clock_title, sizeof d.clock_title, "%s", title);
    t.add(" %02d:%02d:%02d flag=%d alarm=%d %02d:%02d title=", c->hour, c->min, c->sec,
          c->flag, c->alarm_shown, c->alarm_hour, c->alarm_min);
    t.quoted(title);
    return 0;
}

int do_labels(const clock_labels *l, text &t)
{
    char am[16] = {}, pm[16] = {};
    // A null label is allowed and traced as null; a label without a terminator within 16 bytes is
    // refused.
    if (l->am && !copy_text(am, sizeof am, l->am, sizeof am))
        return EFAULT;
    if (l->pm && !copy_text(pm, sizeof pm, l->pm, sizeof pm))
        return EFAULT;
    t.add(" ");
    if (l->am) t.quoted(am); else t.add("null");
    t.add(" ");
    if (l->pm) t.quoted(pm); else t.add("null");
    // The labels are stored as a pair. If either is null, the display keeps the two it had.
    if (l->am && l->pm) {
        memcpy(d.am, am, sizeof am);
        memcpy(d.pm, pm, sizeof pm);
    }
    return 0;
}

// The value a program passes with the one-word requests that carry one.
bool describe_value(unsigned code, const void *arg, text &t)
{
    // Runs before do_request, so a refused value is still traced: a brightness of 40 gives
    // "BRIGHTNESS 40 = -1 EINVAL".
    int v = *static_cast<const int *>(arg);
    switch (code) {
    case 0x80044C0D: case 0x40044C1B: t.add(" %d", v); return true;
    case 0x80044C09: case 0x80044C0A: case 0x80044C0E: t.add(" 0x%x", static_cast<unsigned>(v)); return true;
    case 0x40044C12: t.add(" 0x%03x", static_cast<unsigned>(v)); return true;
    }
    return false;
}

int do_request(unsigned code, void *arg, text &t)
{
    // The same word carries the answer back for the GET requests and the new value in for the
    // setting ones.
    int *word = static_cast<int *>(arg);
    switch (code) {
    case 0x80044C15: *word = static_cast<int>(d.caps); t.add(" 0x%x", d.caps); return 0;
    case 0x80044C08: *word = d.width; t.add(" %d", d.width); return 0;
    case 0x80044C07: *word = d.height; t.add(" %d", d.height); return 0;
    case 0x80044C14: *word = d.auxicons_present; t.add(" %d", *word); return 0;
    case 0x80044C0D:
        // Values outside 0 to 31 are refused and the old brightness stays. Contrast below works
        // alike with 0 to 100.
        if (*word < 0 || *word > 31)
            return EINVAL;
        d.brightness = *word;
        return 0;
    case 0x40044C1B:
        if (*word < 0 || *word > 100)
            return EINVAL;
        d.contrast = *word;
        return 0;
    // Accepted without changing the display; their values appear only in the trace.
    case 0x80044C09: case 0x80044C0A: return 0;
    case 0x40044C12: d.icons = static_cast<unsigned>(*word); return 0;
    case 0x80044C0E: d.auxicons = static_cast<unsigned>(*word); return 0;
    case 0x40084C1D: return do_labels(static_cast<clock_labels *>(arg), t);
    case 0x40204C10: return do_clock(static_cast<clock_req *>(arg), t);
    case 0x40184C00: return do_refresh(static_cast<refresh_req *>(arg), t);
    }
    return ENOTTY;
}

bool is_lcd_fd(int fd)
{
    for (int i = 0; i < lcd_fd_count; i++)
        if (lcd_fds[i] == fd)
            return true;
    return false;
}

int open_node(const char *via)
{
    // Done before LCDSIM_OPEN is looked at, so a changed geometry is taken over even when the open
    // is made to fail.
    configure();
    const char *fail = getenv("LCDSIM_OPEN");
    if (fail && *fail) {
        // Traced before errno is set, because writing the trace makes system calls that may change
        // it.
        trace_line("open failed");
        errno = errno_by_name(fail);
        return -1;
    }
    // A descriptor of our own keeps the number unique and makes close work.
    int fd = real<open_fn>(via)("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd == -1 || lcd_fd_count == 16)
        return -1;
    // The longer text shows a program that opens the node twice. PanelTest::requests drops only
    // the plain "open", so this line would turn up among the requests.
    trace_line(lcd_fd_count ? "open (another descriptor still open)" : "open");
    lcd_fds[lcd_fd_count++] = fd;
    return fd;
}

int handle_ioctl(int fd, unsigned long request, void *arg, const char *via)
{
    if (!is_lcd_fd(fd))
        return real<ioctl_fn>(via)(fd, request, arg);
    // Only the low 32 bits count. A code passed as a negative int arrives sign-extended on a
    // 64-bit platform, and the cast brings 0xFFFFFFFF80044C15 back to 0x80044C15.
    unsigned code = static_cast<unsigned>(request);
    const char *label = request_label(code);
    text t;
    if (label)
        t.add("%s", label);
    else
        t.add("0x%08x", code);
    int err = configured_failure(label ? label : "?");
    if (label)
        describe_value(code, arg, t);
    // A configured failure skips do_request, so the display does not change and no answer is
    // stored.
    if (label && err == 0)
        err = do_request(code, arg, t);
    else if (!label)
        err = ENOTTY;
    if (err)
        t.add(" = -1 %s\n", errno_text(err));
    else
        t.add(" = 0\n");
    trace(t);
    // Written after failed requests too, so the file exists from the first request on.
    write_state();
    if (err) {
        // Set last, since the trace and state output above may overwrite errno.
        errno = err;
        return -1;
    }
    return 0;
}

int open_any(const char *path, int flags, va_list ap, const char *via)
{
    // A null path goes on to the real call, which decides what to answer.
    if (path && strcmp(path, node) == 0)
        return open_node(via);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
    return real<open_fn>(via)(path, flags, mode);
}

}  // namespace

extern "C" {

int lcdsim_open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    // The called name is passed along so that the real function of the same variant does the work.
    int fd = open_any(path, flags, ap, "open");
    va_end(ap);
    return fd;
}

int lcdsim_open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    int fd = open_any(path, flags, ap, "open64");
    va_end(ap);
    return fd;
}

int lcdsim_open_2(const char *path, int flags)
{
    // The panel needs no checked variant: open_node opens /dev/null itself, through the plain
    // open.
    if (path && strcmp(path, node) == 0)
        return open_node("open");
    return real<open_fn>("__open_2")(path, flags);
}

int lcdsim_open64_2(const char *path, int flags)
{
    if (path && strcmp(path, node) == 0)
        return open_node("open64");
    return real<open_fn>("__open64_2")(path, flags);
}

int lcdsim_ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    // Taken as a pointer whatever the request means, and handed on unchanged for descriptors that
    // are not the panel's.
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return handle_ioctl(fd, request, arg, "ioctl");
}

int lcdsim_ioctl_time64(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return handle_ioctl(fd, request, arg, "__ioctl_time64");
}

int lcdsim_close(int fd)
{
    for (int i = 0; i < lcd_fd_count; i++)
        if (lcd_fds[i] == fd) {
            // The last entry fills the gap: closing 5 in {5, 7, 9} leaves {9, 7}. The entry goes
            // before the real close frees the number, so a later file given the same number is not
            // taken for the panel.
            lcd_fds[i] = lcd_fds[--lcd_fd_count];
            trace_line("close");
            break;
        }
    return real<close_fn>("close")(fd);
}
}
