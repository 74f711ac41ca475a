// The multi-call core: process entry, applet table, privilege rules, usage texts.
// The usage decoder has its own header, core/unbz.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- applets.cpp: applet table and dispatch ---------------------------------------

struct applet_entry {
    const char *name;
    int (*main)(int argc, char **argv);
    // Used when no privilege file is in force: 0 runs with the invoker's real ids,
    // 2 requires an effective user id of 0.
    unsigned char privilege;
};
// Sorted by name in strcmp order and ended by a row whose name is null.
extern const applet_entry applet_table[];
inline constexpr size_t APPLET_COUNT = 3;
// The row found by the last lookup, or null.
extern const applet_entry *current_entry;
// "Multibin v1.7.1 (<build date and time>)".
extern const char banner[];

const applet_entry *find_applet(const char *name);
// Returns only when name is neither an applet nor begins with "multibin".
void run_applet_by_name(const char *name, char **argv);
[[noreturn]] void run_applet(char **argv);
int multicall_main(char **argv);
// Prints the usage of current_entry on standard error and takes the fatal exit.
[[noreturn]] void show_usage();

// The applets' main functions.
int httpd_run(int argc, char **argv);
int login_run(int argc, char **argv);
int telnetd_run(int argc, char **argv);

// ---- privilege.cpp: /etc/multibin.conf ----------------------------------------------

// One applet's rule of the [SUID] section.
struct privilege_rule;
// Reads a whole privilege file; returns the parse-error reason or null, with the
// number of the failing line. The rules read so far are in *collected either way,
// newest first; free them with free_privilege_rules.
const char *read_privilege_rules(FILE *f, privilege_rule **collected, int *line_no);
void free_privilege_rules(privilege_rule *rule);
// Records the real user id and, for a non-root invoker, reads the privilege file.
void load_privilege_rules();
// Returns when the applet may run, with the effective ids the rules give (the
// real ids stay the invoker's); otherwise ends the process.
void check_privileges(const applet_entry *row);
// True when the group gid exists and one of its listed members is a user with id
// uid; the user's primary group is not consulted.
bool user_in_group(uint32_t uid, uint32_t gid);
// Cuts the white space just before end, writes a NUL there, and returns the first
// character of [start, end) that is not white space.
char *trim_range(char *start, char *end);

// ---- usage.cpp: the compressed usage texts ------------------------------------------

// A new buffer with the usage texts, each ended by NUL, in table order, and one
// more NUL; or null when it cannot be allocated. The caller frees it.
[[nodiscard]] char *unpack_usage_texts();
