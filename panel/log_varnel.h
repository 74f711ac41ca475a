// Levelled log of the display toolkit: one tagged line per message on standard error,
// in the system log, or both. Level 0 is fatal.
#pragma once

// Levels; a message is written when its level is at most the configured level.
inline constexpr unsigned LOGL_FTL = 0;
inline constexpr unsigned LOGL_ERR = 1;
inline constexpr unsigned LOGL_WRN = 2;
inline constexpr unsigned LOGL_INF = 3;
inline constexpr unsigned LOGL_DBG = 4;

// Destination bits of log_init.
inline constexpr int LOG_TO_STDERR = 1;
inline constexpr int LOG_TO_SYSLOG = 2;

// Stores the identity, destinations, highest written level and colour switch; opens
// the system log (facility LOG_DAEMON) when LOG_TO_SYSLOG is among the destinations.
void log_init(const char *progname, int log_to, int loglevel, int ansicolors);

// Writes "[tag] name______ message" (name cut or padded to ten characters, line
// feeds and carriage returns turned into blanks, at most 511 bytes). Level 0 always
// goes to standard error and ends the program with status 1.
void log_entry(unsigned level, const char *name, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Writes a hex and character dump of len bytes to standard error, whatever the log
// settings; nothing when len is 0 or less.
void log_hexdump(const char *title, const void *data, int len);
