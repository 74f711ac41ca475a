// The toolkit's log: formats one line per message and sends it to standard error
// and/or the system log.
#include "panel/log_varnel.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

// Filters, formats and writes log messages according to settings held in file-level variables.
// log_init stores them; log_entry then tests the level, looks up the style, builds the line in a
// fixed buffer and hands it to each chosen output. Until log_init runs no destination bit is set,
// so only a fatal message is written. log_hexdump uses none of this state.
static const char *progname;
static int log_to;
static int loglevel = 2;
static int log_ansicolors;

struct log_level_style {
    const char *tag;
    const char *ansi;
};

// Slots 5 to 15 are unused; a level there (or beyond) prints an empty tag.
static constexpr std::array<log_level_style, 16> log_levels = {{
    {"ftl", "\033[7m"},
    {"err", "\033[4m"},
    {"wrn", "\033[1m"},
    {"inf", "\033[22m"},
    {"dbg", "\033[22m"},
}};

static constexpr int log_line_size = 512;

void log_init(const char *name, int to, int level, int ansicolors)
{
    // Only the pointer is kept, here and by openlog, so the caller's string must outlive all
    // logging.
    progname = name;
    log_to = to;
    loglevel = level;
    log_ansicolors = ansicolors;
    if (log_to & LOG_TO_SYSLOG)
        openlog(progname, 0, LOG_DAEMON);
}

static log_level_style log_style(unsigned level)
{
    if (level >= log_levels.size() || log_levels[level].tag == nullptr)
        return {"", ""};
    return log_levels[level];
}

void log_entry(unsigned level, const char *name, const char *fmt, ...)
{
    // Level 0 never exceeds an unsigned limit, so a fatal message always passes.
    if (level > static_cast<unsigned>(loglevel))
        return;
    log_level_style style = log_style(level);
    char line[log_line_size] = {};
    int used = snprintf(line, sizeof line, "[%s] %-10.10s ", style.tag, name ? name : "");
    if (used < 0)
        used = 0;
    // With a three-letter tag the prefix takes 17 bytes, which leaves 494 for the message and one
    // for the terminator.
    if (used < log_line_size - 1) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(line + used, sizeof line - used, fmt, ap);
        va_end(ap);
    }
    for (char &c : line)
        if (c == '\n')
            c = ' ';
    for (char &c : line)
        if (c == '\r')
            c = ' ';
    // The finished line goes in as an argument, so a percent sign in it is not expanded again.
    if (log_to & LOG_TO_SYSLOG)
        syslog(LOG_DAEMON | LOG_INFO, "%s", line);
    if ((log_to & LOG_TO_STDERR) || level == LOGL_FTL) {
        if (log_ansicolors)
            fprintf(stderr, "%s", style.ansi);
        fprintf(stderr, "%s\n", line);
        if (log_ansicolors)
            fprintf(stderr, "\033[0m");
    }
    if (level == LOGL_FTL)
        exit(1);
}

void log_hexdump(const char *title, const void *data, int len)
{
    if (len <= 0)
        return;
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    fprintf(stderr, "+-------| %s len=%d |-------\n", title ? title : "", len);
    for (int base = 0; base < len; base += 16) {
        fprintf(stderr, "| %04X  ", base);
        // A short last row is padded to keep the character column aligned: len 20 gives a second
        // row of 4 bytes and 12 blanks.
        for (int i = base; i < base + 16; i++) {
            if (i < len)
                fprintf(stderr, "%02X ", bytes[i]);
            else
                fprintf(stderr, "   ");
        }
        fprintf(stderr, "  ");
        for (int i = base; i < base + 16 && i < len; i++)
            fprintf(stderr, "%c", bytes[i] < 0x20 || bytes[i] >= 0x80 ? '.' : bytes[i]);
        fprintf(stderr, "\n");
    }
}
