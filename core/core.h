// The multi-call core: process entry, applet table, privilege rules, usage texts.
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
// The running program's name: the message prefix.
extern const char *current_applet;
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

// ---- unbz.cpp: in-memory decoder of the bzip2 stream format -------------------------

// Result codes of the decoder operations; 0 is success.
inline constexpr int UNBZ_END = -1;          // the end-of-stream marker was read
inline constexpr int UNBZ_BAD_HEADER = -2;   // no "BZh1".."BZh9", or a bad block signature
inline constexpr int UNBZ_SHORT_INPUT = -3;  // the input ended inside the stream
inline constexpr int UNBZ_DATA_ERROR = -5;   // block data violates the format, or a block CRC differs
inline constexpr int UNBZ_RANDOMISED = -7;   // a block uses the obsolete randomised mode

struct unbz_state;
// Sets up a decoder over exactly the length bytes at data (which must outlive it)
// and reads the stream header. Returns 0 or a negative code; *state is set in every
// case and must be given to unbz_close. Ends the process if the block buffer
// cannot be allocated.
[[nodiscard]] int unbz_open(unbz_state **state, const unsigned char *data, size_t length);
// Writes up to length decoded bytes to buffer and returns their number, or a
// negative code. After a call has returned a negative code, or has reached the end
// of the stream, every later call returns that code without output.
[[nodiscard]] int unbz_read(unbz_state *state, char *buffer, int length);
// Frees the decoder; a null state is ignored.
void unbz_close(unbz_state *state);
// Fills the 256 entries of the MSB-first CRC-32 table of polynomial 0x04C11DB7.
void build_crc32_table(uint32_t table[256]);
// Decodes the next block into the block buffer and prepares its output. Returns 0,
// UNBZ_END at the end-of-stream marker, or a negative code.
[[nodiscard]] int unbz_next_block(unbz_state *state);
// The next count (at most 32) bits of the input, most significant bit first.
// Running out of input jumps back into the unbz_open or unbz_next_block call in
// progress, so outside them it may only ask for bits the input surely holds.
uint32_t unbz_get_bits(unbz_state *state, int count);
