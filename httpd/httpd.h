// The httpd applet: an HTTP/1.0 server for the files below a document root, with
// IP rules, Basic authentication and CGI. Grouped by source file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/socket.h>
#include <sys/stat.h>

// ---- the server's state ------------------------------------------------------------

// One IP allow/deny rule of httpd.conf; address and mask in host byte order.
struct ip_rule {
    ip_rule *next;
    uint32_t address;
    uint32_t mask;
    int kind; // 'A' or 'D'
};

// A key and its value in one allocation: the key, a NUL, the value, a NUL.
struct conf_pair {
    conf_pair *next;
    char *value; // points into key[], just after the key's terminator
    char key[];
};

inline constexpr size_t WORK_BUF_SIZE = 8192;
inline constexpr size_t READ_BUF_SIZE = 8193;

struct httpd_state {
    int verbose;
    int deny_by_default;
    uint32_t remote_ip;
    char *remote_addr; // formatted when first asked for (request_remote_addr)
    const char *bind_spec;
    char *query;
    const char *config_file;
    const char *home_dir;
    char *redirect_path;
    ip_rule *ip_rules;
    const char *realm;
    char *remote_user;
    char *referer;
    char *user_agent;
    conf_pair *protections;
    conf_pair *interpreters;
    char *work_buf; // WORK_BUF_SIZE bytes, a static area set per connection
    char *read_pos;
    int read_count;
    struct sockaddr peer; // the client's address, as accept or getpeername gave it
};

// The one state record, created by httpd_run; connection processes inherit it.
extern httpd_state *server;
// Request input; bytes after the header block stay here for a POST body.
extern char read_buf[READ_BUF_SIZE];

// ---- main.cpp: start-up and the accept loop ----------------------------------------

// The command line: parse_opts' option string and rules.
inline constexpr char HTTPD_OPTIONS[] = "c:d:h:e:r:u:p:ifv";
inline constexpr char HTTPD_OPT_RULES[] = "vv:if";

// Runs the applet; returns 0 after -d or -e, otherwise never returns.
int httpd_run(int argc, char **argv);
// Reads /etc/httpd.conf (or -c's file): with 0 for the first load, with SIGHUP
// for a reload, which the accept loop does when the SIGHUP handler has noted one.
void reload_config(int sig);
// The listening socket for bind_spec: a bare port listens on every address.
int open_server_socket();
// Accepts forever and serves each connection in a process of its own. A SIGHUP
// noted by its handler is taken between two connections; in a connection process
// it changes nothing (the interrupted call is made again).
[[noreturn]] void accept_loop(int fd);
// Serves the one connection on descriptors 0 and 1.
[[noreturn]] void serve_inetd();
// Clears the environment except for PATH, which CGI scripts get.
void clean_environment();

// ---- config.cpp: httpd.conf --------------------------------------------------------

enum class conf_mode { initial, reload, per_dir };

// Reads dir/httpd.conf (or -c's file outside per_dir mode) into the IP rules,
// protections and interpreters. The IP rules are always replaced; protections and
// interpreters are replaced except in per_dir mode, where they are added to. Only an
// unreadable -c file in initial mode is fatal; a reload that can read neither the
// main file nor httpd.conf in the home directory keeps the lists it had and warns.
// Returns 0, or -1 in per_dir mode when the file exists but cannot be read (its
// rules are unknown, and the caller refuses).
int load_httpd_conf(const char *dir, conf_mode mode);
// Scans "addr[/bits|/dotted.mask]". Returns 0, or -1 with *address holding the
// address when that part scanned and 0 when it did not.
int read_ip_rule_value(const char *text, uint32_t *address, uint32_t *mask);
// Scans up to four dotted octets from *pos, which may end at the end of the text or
// at the terminator followed by more text (then *pos moves past the terminator).
// Returns 0 with the address and the bits it implies (8 per octet written), or -1;
// nothing is stored on failure.
int read_ipv4_text(const char **pos, char terminator, uint32_t *address, int *bits);
// Frees every rule and clears the list.
void free_ip_rules(ip_rule **head);
// Frees every pair and clears the list.
void free_conf_pairs(conf_pair **head);

// The lists one or more httpd.conf files fill, held apart from the server's state.
struct conf_lists {
    ip_rule *ip_rules;
    int deny_by_default;
    conf_pair *protections;
    conf_pair *interpreters;
};
// Copies of the server's current lists.
[[nodiscard]] conf_lists copy_conf_lists();
// Exchanges the server's lists with those in *lists.
void swap_conf_lists(conf_lists *lists);
// Frees the lists and clears them.
void free_conf_lists(conf_lists *lists);

// ---- access.cpp: access checks and text codings ------------------------------------

// Non-zero when the IP rules let remote_ip in.
[[nodiscard]] int check_ip_allowed();
// 1 when path is not protected or "user:password" in cred is accepted by the
// longest protected prefix of path (remote_user is then set), else 0.
[[nodiscard]] int check_credentials(const char *path, const char *cred);
// Decodes Base64 in place, skipping characters outside the alphabet; terminated.
void base64_decode(char *text);

enum class url_mode { path, form };
enum class url_result { ok, malformed, bad_byte };
// Decodes %xx in place (and '+' as a space in form mode). In path mode a malformed
// escape gives malformed and an escape yielding NUL or '/' gives bad_byte; form mode
// copies malformed escapes and always gives ok.
[[nodiscard]] url_result url_decode(char *text, url_mode mode);
// A new text where every byte but letters and digits is written as "&#N;".
[[nodiscard]] char *html_encode(const char *text);
// Equality of two texts whose time depends only on the length of the given one.
[[nodiscard]] bool secret_equal(const char *given, const char *stored);

// ---- request.cpp: one request ------------------------------------------------------

// Installs the request time-out's SIGALRM handler; a process that serves requests
// calls it once, before handle_request (connection processes inherit it).
void request_catch_timeout();
// The client as ip:port, formatted on first use (only logging and CGI need it), or
// null when the peer has no such address.
[[nodiscard]] const char *request_remote_addr();
// Reads, checks and routes one request from descriptor 0; never returns.
[[noreturn]] void handle_request(const struct sockaddr *peer);
// Reads the next line into work_buf without CR and LF and returns its length (0 for
// an empty line and at end of input); lines keep their first 8191 characters.
int read_header_line();
// Cleans a decoded path that begins with '/' in place: empty and "." components go,
// ".." removes the component before it. Returns 0, or -1 when ".." climbs above '/'.
int clean_request_path(char *path);

// ---- response.cpp: header blocks, error pages, connection end ----------------------

// What the header block of a 200 response says about the file that follows.
struct file_head {
    const char *type;
    int64_t length;
    time_t modified;
};

// Writes the header block for code (and its HTML page, if it has one) to
// descriptor 1; file describes the file a 200 response carries (the block of a
// non-empty one is sent with MSG_MORE: the caller sends the file's bytes next).
// Returns on success; otherwise, and when the block would not fit in work_buf, ends
// the connection without a response.
void send_response_head(int code, const file_head *file = nullptr);
inline constexpr size_t HTTP_DATE_SIZE = 64;
// Writes t as an HTTP date in UTC, such as "Thu, 01 Jan 1970 00:00:00 GMT", and
// returns its length. Plain arithmetic, so that a signal handler may call it.
size_t format_http_date(char out[HTTP_DATE_SIZE], time_t t);
// Makes the 408 answer ahead, for send_timeout_and_finish; once per process that
// serves (connection processes inherit it, the date is put in when it is sent).
void prepare_timeout_reply();
// Makes the log lines of the 408 answer ahead, once the message prefix of the
// connection is known (only with -v; without it there are none).
void prepare_timeout_log();
// The request time-out: writes the prepared 408 answer with the current date, drains
// and ends the process, with async-signal-safe calls only (it runs in the SIGALRM
// handler, which may interrupt malloc, stdio or crypt).
[[noreturn]] void send_timeout_and_finish();
// send_response_head, then finish_connection.
[[noreturn]] void send_error_and_finish(int code);
// Half-closes descriptor 1, drains descriptor 0 and ends the process.
[[noreturn]] void finish_connection();
// Ignores SIGPIPE, so that writing to a client that has gone away fails instead of
// ending the process; a no-op in a process that has done it (or inherited it).
void ignore_sigpipe();

// ---- file.cpp: static files --------------------------------------------------------

// The media type of a path by its suffix; "application/octet-stream" when none fits.
[[nodiscard]] const char *media_type(const char *path);

// A path opened once and examined through its descriptor.
struct opened_file {
    int fd = -1;        // read-only, non-blocking, closed at execv; -1 if not opened
    bool found = false; // st describes what the path names
    struct stat st {};
};
// Opens path (relative to the home directory) and examines the descriptor. What
// exists but cannot be opened (a directory without read permission) is examined by
// its name instead, so that its type is still known.
[[nodiscard]] opened_file open_file(const char *path);
// Answers 200 with file, opened from path, when it is a regular file; otherwise 404.
[[noreturn]] void send_file(const char *path, const opened_file *file);

// ---- cgi.cpp: the CGI gateway ------------------------------------------------------

// The program of the first interpreters entry whose suffix equals the text from
// path's last '.' (exact, case-sensitive), or null when none does.
[[nodiscard]] const char *cgi_interpreter(const char *path);
// Runs the script for path and relays its output; never returns.
[[noreturn]] void send_cgi(const char *path, const char *method, int body_length,
                           const char *cookie, const char *body_type);
