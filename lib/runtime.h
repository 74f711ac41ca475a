// The shared runtime library of multibin: what every applet stands on.
// Grouped by source file. Functions named checked_* either succeed or end the
// process with a fixed message; *_retry restarts a call interrupted by a signal;
// *_full moves the whole count.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>
#include <sys/socket.h>
#include <netinet/in.h>

// ---- messages.cpp: diagnostics and the fatal exit ---------------------------------

// Where messages go: bit 0 standard error (with the applet prefix), bit 1 the
// system log at LOG_ERR (without it). 0 silences everything.
inline constexpr int MSG_STDERR = 1;
inline constexpr int MSG_SYSLOG = 2;
extern int msg_mode;
// The running applet's name, the prefix of every message; set by the dispatcher.
extern const char *current_applet;
// Exit status of every fatal exit; 1 unless an applet changes it.
extern int fatal_status;

void msg_warn(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// As msg_warn, followed by ": " and the text for errno when errno is not 0.
void msg_warn_errno(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void msg_fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void msg_fatal_errno(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// exit(fatal_status).
[[noreturn]] void fatal_exit();
// The common line builder; errtext is appended after ": " when not null.
void emit_message(const char *fmt, va_list ap, const char *errtext)
    __attribute__((format(printf, 1, 0)));

// ---- wrappers.cpp: memory, files, descriptors, strings ----------------------------

// A size of 0 is never an error, whatever malloc returns for it.
[[nodiscard]] void *checked_alloc(size_t size);
[[nodiscard]] void *checked_zalloc(size_t size);
[[nodiscard]] void *checked_realloc(void *block, size_t size);
// A null text gives null.
[[nodiscard]] char *checked_strdup(const char *text);
[[nodiscard]] char *checked_asprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// malloc that warns "memory exhausted" and returns null instead of ending the process.
[[nodiscard]] void *try_alloc(size_t size);
void checked_setenv(const char *name, const char *value);

// Opens with creation mode 0666.
int checked_open(const char *path, int flags);
void checked_pipe(int fds[2]);
void checked_dup2(int from, int to);
// dup2 then close(from); nothing when from == to.
void checked_move_fd(int from, int to);
void checked_chdir(const char *path);
void checked_setgid(gid_t gid);
void checked_setuid(uid_t uid);
int checked_socket(int domain, int type, int protocol);
void checked_bind(int fd, const struct sockaddr *addr, socklen_t len);
void checked_listen(int fd, int backlog);
// Adds O_NONBLOCK to the descriptor's status flags; results are not examined.
void set_nonblocking(int fd);

ssize_t read_retry(int fd, void *buf, size_t count);
ssize_t write_retry(int fd, const void *buf, size_t count);
// Returns the count, or -1 with errno from the first failing write; a write that
// moves nothing fails with EIO. When written is given it receives the number of
// bytes written, also before a failure.
ssize_t write_full(int fd, const void *buf, size_t count, size_t *written = nullptr);
// Copies until end of input; a negative destination discards. Returns the byte
// count, or -1 after warning "read error" or "write error".
int64_t copy_fd(int from, int to);

// The part after the last '/', inside the argument.
const char *base_name(const char *path);
char *base_name(char *path);
const char *skip_spaces(const char *text);
char *skip_spaces(char *text);
// strncpy of at most size-1 bytes; the destination is always terminated.
void copy_bounded(char *dst, const char *src, size_t size);

// ---- options.cpp: the command-line option parser ----------------------------------

struct string_list {
    char *value;
    string_list *next;
};
// Relations between options (counters, implications, exclusions, requirements,
// argument counts); null unless the applet sets it before parse_opts.
extern const char *opt_rules;
// Runs getopt over argv and returns one bit per option letter seen. The variable
// arguments are one target per letter that takes an argument, then one int counter
// pointer per counter group of opt_rules. Every violation ends in show_usage.
uint32_t parse_opts(char **argv, const char *optstring, ...);
void list_append(string_list **head, char *value);

// ---- numbers.cpp: numeric arguments -----------------------------------------------

// errno 0 for a clean number, ERANGE (and all ones) for no number or overflow,
// EINVAL for a number followed by a character that is neither letter nor digit.
uint32_t strict_strtoul(const char *text, char **end, int base);
// A decimal number in [min, max]; anything else ends the process.
uint32_t parse_unsigned_range(const char *text, uint32_t min, uint32_t max);
uint16_t parse_port(const char *text);

// ---- address.cpp: IPv4 addresses and listening sockets ---------------------------

struct sized_sockaddr {
    int len;
    union {
        struct sockaddr sa;
        struct sockaddr_in in;
    } addr;
};
// "ip" or "ip:port", numeric only; ends the process on a bad address or port.
// The caller frees the result.
[[nodiscard]] sized_sockaddr *parse_address(const char *text, uint16_t default_port);
// A bound, not yet listening, stream socket; null or "" means every address.
int open_listener(const char *text, uint16_t port);
// "ip:port" of a 16-byte IPv4 address, newly allocated, or null.
[[nodiscard]] char *format_address(const struct sockaddr *addr);

// ---- accounts.cpp: /etc/passwd and /etc/group -------------------------------------

inline constexpr size_t DB_LINE_SIZE = 256;
struct user_entry {
    char *name;
    char *password;
    uint32_t uid;
    uint32_t gid;
    char *gecos;
    char *home;
    char *shell;
};
struct group_entry {
    char *name;
    char *password;
    uint32_t gid;
    char **members;
};
// Each lookup has its own result slot, valid until the same lookup runs again.
// Null when there is no such entry or the file cannot be read.
user_entry *user_by_name(const char *name);
user_entry *user_by_id(uint32_t uid);
group_entry *group_by_name(const char *name);
group_entry *group_by_id(uint32_t gid);
// Reads the next well-formed entry of an open passwd (group) file into *out, with
// its texts (and a group's member array) in buf, DB_LINE_SIZE bytes aligned for
// pointers. Malformed and over-long lines are skipped; false at the end of the file
// or on a read error.
bool read_user_entry(FILE *f, char *buf, user_entry *out);
bool read_group_entry(FILE *f, char *buf, group_entry *out);
// The same for /etc/shadow: the name and the hash, both inside buf.
bool read_shadow_entry(FILE *f, char *buf, char **name, char **hash);
// setgroups with the primary gid and every group listing the user; 0 or -1.
int init_supplementary_groups(const char *user, uint32_t gid);
// The password hash of name's line in /etc/shadow (name, ':', the hash up to the next
// ':' or the line end; line rules as for /etc/passwd), inside line, a buffer of
// DB_LINE_SIZE bytes that the caller wipes after use. Null when there is no such line
// or the file cannot be read; line is then wiped already.
char *shadow_hash(const char *name, char *line);

// ---- daemon.cpp: detaching --------------------------------------------------------

inline constexpr unsigned DETACH_TO_ROOT_DIR = 1;
inline constexpr unsigned DETACH_CLOSE_INHERITED = 4;
inline constexpr unsigned DETACH_IN_PLACE = 8;
// Without DETACH_IN_PLACE only the forked child returns.
void daemonize(unsigned flags);

// ---- usergroup.cpp: user[:group] texts --------------------------------------------

struct user_group_ids {
    uint32_t uid;
    uint32_t gid;
};
// 1 with both ids stored, 0 when a name cannot be resolved. Prints nothing.
int resolve_user_group(const char *spec, bool allow_numeric, user_group_ids *ids);
