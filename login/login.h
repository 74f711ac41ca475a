// The login subsystem: the login applet (login_run, in core/core.h) and the
// session set-up that telnetd shares with it. Grouped by source file.
#pragma once

// ---- issue.cpp: the issue file shown before the login prompt -----------------------

// Writes "\r\n", then the file at path with every line feed followed by a carriage
// return and its escapes expanded: '%' or '\\' and a letter (s n r v m: the system's
// uname fields, D or o: the domain name, d: the date, t: the time, h: the host name,
// l: line, nothing when line is null); any other byte after an escape character is
// written as itself, and an escape character at the end of the file prints nothing.
// The date and time are those of the call. A file that cannot be opened prints only
// the first line end.
void print_issue(const char *path, const char *line);

// ---- login.cpp: the applet ----------------------------------------------------------

// The command line: parse_opts' option string (no rules).
inline constexpr char LOGIN_OPTIONS[] = "f:h:p";

// ---- session.cpp: from the login prompt to the user's shell -------------------------

struct user_entry;

// Size of the process-wide password buffer; a password is at most 127 bytes.
inline constexpr unsigned PASSWORD_SIZE = 128;

// The host name (when it fits in 64 bytes) and " login: ", flushed.
void show_login_prompt();
// Shows prompt and reads one line from descriptor 0 with echo off. Returns the
// text without its line end, in the password buffer, or null on end of input or an
// error. The terminal modes are back as they were when it returns.
[[nodiscard]] char *ask_password(const char *prompt);
// Puts back the terminal modes saved by an ask_password in progress; nothing when
// none is. Only async-signal-safe calls: made for the time-out handler.
void restore_password_modes();
// 1 when the user may log in: an empty password field without asking, else the
// typed password hashed with the field as salt. user null (no such user) still asks
// and always gives 0. The typed text and the hash result are wiped after use.
[[nodiscard]] int check_password(const user_entry *user);
// Supplementary groups, then gid, then uid; fatal on failure.
void become_user(const user_entry *user);
// Working directory (the home, or "/" after a warning) and a fresh environment of
// TERM (if set), HOME, SHELL, USER, LOGNAME and PATH.
void prepare_login_environment(const char *shell, const user_entry *user);
// Executes shell as a login shell, with the single argument "-" and its last path
// component; fatal "cannot run" if that fails.
[[noreturn]] void exec_user_shell(const char *shell);
// The last component of path, cut in place after it (trailing slashes dropped); "/"
// for a path of slashes only; an empty path unchanged.
char *final_path_part(char *path);
