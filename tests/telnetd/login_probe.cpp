// A stand-in login program for the telnetd tests and benchmark. It first reports
// what it inherited: window size, open descriptors, controlling terminal, foreground
// group, terminal modes and signal dispositions. Then it takes commands, one line
// each, from its terminal:
//   report       the report again
//   raw N        "READY", then N bytes in raw mode, printed as "RAW" and hex pairs
//   sink N       "READY", then N bytes in raw mode, answered with "SINK N"
//   flood N      N bytes of output, then "FLOOD DONE"
//   echo         raw mode, every byte read is written back, forever
//   exit         ends with status 0
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

void put(const char *text)
{
    size_t len = strlen(text);
    while (len > 0) {
        ssize_t n = write(1, text, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            exit(3);
        text += n;
        len -= static_cast<size_t>(n);
    }
}

const char *disposition(int sig)
{
    struct sigaction sa {};
    sigaction(sig, nullptr, &sa);
    if (sa.sa_handler == SIG_DFL)
        return "dfl";
    if (sa.sa_handler == SIG_IGN)
        return "ign";
    return "handler";
}

// 1 when the process has a controlling terminal (that it is the one on descriptor
// 0 shows in the foreground group, which only the controlling terminal reports).
int controlling_terminal()
{
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (fd < 0)
        return 0;
    close(fd);
    return 1;
}

void report()
{
    char line[1024];
    struct winsize ws {};
    ioctl(0, TIOCGWINSZ, &ws);
    struct termios t {};
    tcgetattr(0, &t);
    char fds[256] = "";
    for (int fd = 0; fd < 1024; fd++)
        if (fcntl(fd, F_GETFD) != -1)
            snprintf(fds + strlen(fds), sizeof fds - strlen(fds), "%s%d", fds[0] ? "," : "", fd);
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    int blocked = 0;
    for (int sig = 1; sig < 32; sig++)
        blocked += sigismember(&mask, sig) == 1;
    snprintf(line, sizeof line,
             "PROBE rows=%d cols=%d fds=%s ctty=%d leader=%d fg=%d echo=%d onlcr=%d xtabs=%d "
             "icrnl=%d ixoff=%d sigpipe=%s sigchld=%s sighup=%s sigint=%s blocked=%d\n",
             ws.ws_row, ws.ws_col, fds, controlling_terminal(), getsid(0) == getpid(),
             tcgetpgrp(0) == getpgrp(), (t.c_lflag & ECHO) != 0, (t.c_oflag & ONLCR) != 0,
             (t.c_oflag & TABDLY) == TAB3, (t.c_iflag & ICRNL) != 0, (t.c_iflag & IXOFF) != 0,
             disposition(SIGPIPE), disposition(SIGCHLD), disposition(SIGHUP), disposition(SIGINT),
             blocked);
    put(line);
}

// Reads exactly count bytes in raw mode and hands each chunk to take.
template <typename F> void raw_read(long count, F take)
{
    struct termios saved {};
    tcgetattr(0, &saved);
    struct termios raw = saved;
    cfmakeraw(&raw);
    raw.c_oflag = saved.c_oflag;
    tcsetattr(0, TCSANOW, &raw);
    put("READY\n");
    unsigned char buf[4096];
    while (count > 0) {
        ssize_t n = read(0, buf, count < 4096 ? static_cast<size_t>(count) : sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            exit(4);
        take(buf, n);
        count -= n;
    }
    tcsetattr(0, TCSANOW, &saved);
}

// The bytes are printed after all have arrived, so the hex line follows READY.
void raw_hex(long count)
{
    static unsigned char got[1 << 20];
    static char out[3 * 4096 + 8];
    if (count > static_cast<long>(sizeof got))
        exit(5);
    static size_t have;
    have = 0;
    raw_read(count, [](const unsigned char *buf, ssize_t n) {
        memcpy(got + have, buf, static_cast<size_t>(n));
        have += static_cast<size_t>(n);
    });
    put("RAW");
    for (size_t i = 0; i < have; i += 4096) {
        size_t at = 0;
        for (size_t j = i; j < have && j < i + 4096; j++)
            at += static_cast<size_t>(snprintf(out + at, sizeof out - at, " %02x", got[j]));
        put(out);
    }
    put("\n");
}

void flood(long count)
{
    static char block[4096];
    for (size_t i = 0; i < sizeof block; i++)
        block[i] = static_cast<char>('a' + i % 26);
    while (count > 0) {
        size_t n = count < 4096 ? static_cast<size_t>(count) : sizeof block;
        ssize_t w = write(1, block, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            exit(3);
        count -= w;
    }
    put("FLOOD DONE\n");
}

[[noreturn]] void echo_forever()
{
    struct termios raw {};
    tcgetattr(0, &raw);
    tcflag_t output_modes = raw.c_oflag;
    cfmakeraw(&raw);
    raw.c_oflag = output_modes;
    tcsetattr(0, TCSANOW, &raw);
    put("READY\n");
    char buf[4096];
    for (;;) {
        ssize_t n = read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            exit(0);
        if (write(1, buf, static_cast<size_t>(n)) < 0)
            exit(3);
    }
}

} // namespace

int main()
{
    report();
    char line[256];
    size_t len = 0;
    for (;;) {
        char c;
        ssize_t n = read(0, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 2;
        if (c != '\n' && len + 1 < sizeof line) {
            line[len++] = c;
            continue;
        }
        line[len] = '\0';
        len = 0;
        long arg = 0;
        if (strcmp(line, "report") == 0)
            report();
        else if (sscanf(line, "raw %ld", &arg) == 1)
            raw_hex(arg);
        else if (sscanf(line, "sink %ld", &arg) == 1) {
            long total = arg;
            raw_read(arg, [](const unsigned char *, ssize_t) {});
            snprintf(line, sizeof line, "SINK %ld\n", total);
            put(line);
        } else if (sscanf(line, "flood %ld", &arg) == 1)
            flood(arg);
        else if (strcmp(line, "echo") == 0)
            echo_forever();
        else if (strcmp(line, "exit") == 0)
            return 0;
        else if (line[0] != '\0')
            put("UNKNOWN\n");
    }
}
