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
