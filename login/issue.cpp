// The issue file: its text with the system's name, release, date and host filled
// in for the escapes '%' and '\\'.
#include "login/login.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// Every uname field has the same size on Linux, so one member pointer type fits all.
using uname_field = char (utsname::*)[sizeof utsname::sysname];

struct uname_escape {
    char letter;
    uname_field field;
};

constexpr std::array<uname_escape, 5> uname_escapes = {{
    {'s', &utsname::sysname},
    {'n', &utsname::nodename},
    {'r', &utsname::release},
    {'v', &utsname::version},
    {'m', &utsname::machine},
}};

// The names that getdomainname and gethostname give are read into 256 bytes.
inline constexpr size_t ISSUE_NAME_SIZE = 256;
// strftime results are at most 256 characters.
inline constexpr size_t ISSUE_TIME_SIZE = 257;

// What the escapes print, taken once before anything is written.
struct issue_facts {
    utsname uts;
    struct tm local;
    bool have_time;
};

enum class issue_clock { date, time };

} // namespace

static void issue_put_time(const issue_facts &facts, issue_clock what)
{
    if (!facts.have_time)
        return;
    char text[ISSUE_TIME_SIZE];
    size_t n = what == issue_clock::date ? strftime(text, sizeof text, "%A, %d %B %Y", &facts.local)
                                         : strftime(text, sizeof text, "%H:%M:%S", &facts.local);
    if (n > 0)
        fputs(text, stdout);
}

static void issue_put_name(int (*get)(char *, size_t))
{
    char name[ISSUE_NAME_SIZE + 1] = "";
    if (get(name, ISSUE_NAME_SIZE) == 0) {
        name[ISSUE_NAME_SIZE] = '\0';
        fputs(name, stdout);
    }
}

static void issue_escape(int letter, const issue_facts &facts, const char *line)
{
    for (const uname_escape &e : uname_escapes) {
        if (e.letter == letter) {
            fputs(facts.uts.*e.field, stdout);
            return;
        }
    }
    switch (letter) {
    case 'D':
    case 'o':
        issue_put_name(getdomainname);
        break;
    case 'd':
        issue_put_time(facts, issue_clock::date);
        break;
    case 't':
        issue_put_time(facts, issue_clock::time);
        break;
    case 'h':
        issue_put_name(gethostname);
        break;
    case 'l':
        if (line)
            fputs(line, stdout);
        break;
    default:
        putchar(letter);
        break;
    }
}

void print_issue(const char *path, const char *line)
{
    issue_facts facts{};
    if (uname(&facts.uts) != 0)
        facts.uts = utsname{};
    time_t now = time(nullptr);
    facts.have_time = localtime_r(&now, &facts.local) != nullptr;

    puts("\r");
    FILE *f = fopen(path, "re");
    if (!f) {
        // The caller goes on to execute the login program: nothing may stay buffered.
        fflush(stdout);
        return;
    }
    int c;
    while ((c = getc(f)) != EOF) {
        if (c == '\n') {
            fputs("\n\r", stdout);
        } else if (c == '%' || c == '\\') {
            int letter = getc(f);
            if (letter == EOF)
                break;
            issue_escape(letter, facts, line);
        } else {
            putchar(c);
        }
    }
    fclose(f);
    fflush(stdout);
}
