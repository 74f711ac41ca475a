// The telnetd applet: one process serves every telnet client in one select loop,
// with a pseudo-terminal and a login program per client. Grouped by source file.
#pragma once

#include <cstddef>
#include <sys/types.h>

inline constexpr int SESSION_RING_SIZE = 2022;

// Telnet bytes (RFC 854) and the options the server negotiates.
inline constexpr unsigned char TELNET_IAC = 255;
inline constexpr unsigned char TELNET_DONT = 254;
inline constexpr unsigned char TELNET_DO = 253;
inline constexpr unsigned char TELNET_WONT = 252;
inline constexpr unsigned char TELNET_WILL = 251;
inline constexpr unsigned char TELNET_SB = 250;
inline constexpr unsigned char TELNET_NOP = 241;
inline constexpr unsigned char TELNET_GA = 249;
inline constexpr unsigned char TELNET_SE = 240;
inline constexpr unsigned char OPT_ECHO = 1;
inline constexpr unsigned char OPT_SGA = 3;
inline constexpr unsigned char OPT_NAWS = 31;
inline constexpr unsigned char OPT_LFLOW = 33;

// One client. The record and both rings are one allocation. Counts lie in
// [0, SESSION_RING_SIZE]; fill and drain in [0, SESSION_RING_SIZE) and wrap to 0.
struct telnet_session {
    telnet_session *next;
    int sock_in;   // read from the client
    int sock_out;  // written to the client (the same socket unless in inetd mode)
    int pty_fd;    // master side of the pseudo-terminal
    int login_pid; // the child running the login program
    unsigned char *to_pty; // client -> pseudo-terminal ring
    unsigned char *to_net; // pseudo-terminal -> client ring
    int to_pty_fill;
    int to_pty_drain;
    int to_pty_count;
    int to_net_fill;
    int to_net_drain;
    int to_net_count;
    unsigned char rings[2 * SESSION_RING_SIZE];
};
#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(telnet_session) == 4096, "a session is one page on the target");
#endif

// ---- main.cpp: start-up, the session table and the select loop ---------------------

extern telnet_session *session_list;
// The highest descriptor the next select must cover.
extern int max_fd;
// The -f and -l values; the session child reads them.
extern const char *issue_path;
extern const char *login_path;
// The command line: parse_opts' option string (no rules).
inline constexpr char TELNETD_OPTIONS[] = "f:l:p:b:Fi";

int telnetd_run(int argc, char **argv);
// Unlinks the session, kills and reaps its child, closes its descriptors, frees it
// and recomputes max_fd from the remaining sessions.
void close_session(telnet_session *s);

// ---- session.cpp: a new session on a pseudo-terminal -------------------------------

// A new session, not yet in session_list, with the opening negotiation queued and
// the login program started on its terminal; null after a message when none can be
// made (the caller then closes the client's descriptors).
telnet_session *open_session(int sock_in, int sock_out);
// The master descriptor of a new pseudo-terminal with the terminal side's path in
// name (size bytes), or -1.
int open_pty(char *name, size_t size);
// Appends IAC, command and option to to_net; only for a fresh session, whose ring
// is empty, so it never wraps.
void queue_telnet_command(telnet_session *s, unsigned char command, unsigned char option);

// ---- filter.cpp: the client's stream on its way to the terminal --------------------

struct filtered_bytes {
    unsigned char *start;
    int count;
};
// Removes telnet commands and the byte after a carriage return when it is NUL or
// line feed, and applies window-size reports, in place. The bytes ready for the
// terminal start at to_pty + to_pty_drain (returned); drain and count already
// account for every removed byte. Its output never holds a byte that a second pass
// would change, except in a one-byte result, so unwritten bytes may pass again.
filtered_bytes filter_telnet_input(telnet_session *s);
// True while the held client bytes begin with a command that has not fully arrived
// and can still arrive: the terminal then has nothing to be written yet.
bool telnet_input_waits(const telnet_session *s);
