// The login applet: authenticates a user on the terminal it finds on descriptors 0
// to 2 and turns itself into that user's login shell.
#include "login/login.h"
#include "core/core.h"
#include "lib/runtime.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

inline constexpr unsigned LOGIN_TIMEOUT = 60;   // seconds, for the whole authentication
inline constexpr int LOGIN_ATTEMPTS = 3;
inline constexpr unsigned FAIL_DELAY = 3;       // seconds after each failed attempt
inline constexpr int NAME_PROMPTS = 10;         // empty lines allowed per name prompt
inline constexpr size_t NAME_SIZE = 32;
inline constexpr size_t TTY_SIZE = 32;
inline constexpr size_t SECURETTY_LINE_SIZE = 256;

// Bits of parse_opts for LOGIN_OPTIONS.
inline constexpr uint32_t OPT_PREAUTH = 1;

} // namespace

static char user_name[NAME_SIZE];
static char tty_name[TTY_SIZE];
// The terminal name without "/dev/"; the secure-terminal check reads it.
static const char *tty_short_name;
// " on 'TTY'" or " on 'TTY' from 'HOST'", appended to the log records.
static char *from_suffix;
// A hash from /etc/shadow, for the one attempt that needs it; wiped afterwards.
static char shadow_line[DB_LINE_SIZE];
// Formatted before the alarm is armed: the handler only writes it.
static char timeout_text[64];
static size_t timeout_length;

static void on_login_timeout(int)
{
    restore_password_modes();
    // The handler must not hang on a stalled terminal.
    set_nonblocking(1);
    set_nonblocking(2);
    (void)write_full(1, timeout_text, timeout_length);
    _exit(0);
}

static void sleep_at_least(unsigned seconds)
{
    time_t start = time(nullptr);
    do
        sleep(seconds);
    while (difftime(time(nullptr), start) < seconds);
}

// Fills name (NAME_SIZE bytes) from the terminal. End of input, ten empty lines or a
// line too long for the buffer end the process with status 1.
static void read_user_name(char *name)
{
    int empty_lines = 0;
    show_login_prompt();
    for (;;) {
        int c = getchar();
        if (c == EOF)
            exit(1);
        if (c == '\n') {
            if (++empty_lines == NAME_PROMPTS)
                exit(1);
            show_login_prompt();
            continue;
        }
        if (isspace(c))
            continue;
        name[0] = static_cast<char>(c);
        // The rest of the line must fit, line feed included, in the other bytes.
        if (!fgets(name + 1, NAME_SIZE - 1, stdin) || !strchr(name + 1, '\n'))
            exit(1);
        break;
    }
    char *end = name;
    while (isgraph(static_cast<unsigned char>(*end)))
        end++;
    *end = '\0';
}

// A missing /etc/securetty allows every terminal; one that exists but cannot be
// read allows none.
static bool tty_is_secure()
{
    FILE *f = fopen("/etc/securetty", "re");
    if (!f)
        return errno == ENOENT;
    char line[SECURETTY_LINE_SIZE];
    bool secure = false;
    while (!secure && fgets(line, sizeof line - 1, f)) {
        size_t len = strlen(line);
        while (len > 0 && isspace(static_cast<unsigned char>(line[len - 1])))
            line[--len] = '\0';
        if (len == 0 || line[0] == '#')
            continue;
        secure = strcmp(line, tty_short_name) == 0;
    }
    fclose(f);
    return secure;
}

// With /etc/nologin present, shows it; root goes on, anybody else is turned away.
static void check_nologin(bool root)
{
    if (access("/etc/nologin", F_OK) != 0)
        return;
    if (FILE *f = fopen("/etc/nologin", "re")) {
        int c;
        while ((c = getc(f)) != EOF)
            putchar(c == '\n' ? '\r' : c);
        fflush(stdout);
        fclose(f);
    } else {
        fputs("\r\nSystem closed for routine maintenance\r\n", stdout);
    }
    if (!root)
        exit(1);
    fputs("\r\n[Disconnect bypassed -- root login allowed]\r\n", stdout);
}

static void print_motd()
{
    int fd = open("/etc/motd", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    fflush(stdout);
    (void)copy_fd(fd, 1);
    close(fd);
}

static bool login_locked(const char *hash)
{
    return hash[0] == '*' || hash[0] == '!';
}

// One attempt for the name in user_name: true when the user may log in.
static bool login_attempt(user_entry *user, bool preauthenticated)
{
    if (!user) {
        // Asked for a password all the same, so that it looks like a wrong one.
        copy_bounded(user_name, "UNKNOWN", sizeof user_name);
        return check_password(nullptr);
    }
    // The hash of an "x" field is in /etc/shadow; without a line there the attempt
    // fails as a wrong password does.
    if (strcmp(user->password, "x") == 0) {
        user->password = shadow_hash(user->name, shadow_line);
        if (!user->password)
            return check_password(nullptr);
    }
    if (login_locked(user->password))
        return false;
    if (preauthenticated)
        return true;
    if (user->uid == 0 && !tty_is_secure())
        return false;
    if (user->password[0] == '\0')
        return true;
    return check_password(user);
}

// Up to three attempts; the entry of the user who may log in, or null.
static user_entry *login_authenticate(bool preauthenticated)
{
    for (int attempt = 1;; attempt++) {
        if (user_name[0] == '\0')
            read_user_name(user_name);
        user_entry *user = user_by_name(user_name);
        bool ok = login_attempt(user, preauthenticated);
        explicit_bzero(shadow_line, sizeof shadow_line);
        if (ok)
            return user;
        sleep_at_least(FAIL_DELAY);
        puts("Login incorrect");
        if (attempt == LOGIN_ATTEMPTS) {
            syslog(LOG_WARNING, "invalid password for '%s'%s", user_name, from_suffix);
            return nullptr;
        }
        user_name[0] = '\0';
        preauthenticated = false;
    }
}

int login_run(int, char **argv)
{
    tty_short_name = tty_name;
    user_name[0] = '\0';
    bool invoked_by_root = getuid() == 0;

    timeout_length = static_cast<size_t>(snprintf(timeout_text, sizeof timeout_text,
                                                  "\r\nLogin timed out after %u seconds\r\n",
                                                  LOGIN_TIMEOUT));
    struct sigaction timeout_action = {};
    timeout_action.sa_handler = on_login_timeout;
    sigemptyset(&timeout_action.sa_mask);
    sigaction(SIGALRM, &timeout_action, nullptr);
    alarm(LOGIN_TIMEOUT);

    daemonize(DETACH_CLOSE_INHERITED | DETACH_IN_PLACE);

    char *preauth_name = nullptr;
    char *host = nullptr;
    uint32_t opts = parse_opts(argv, LOGIN_OPTIONS, &preauth_name, &host);
    bool preauthenticated = opts & OPT_PREAUTH;
    if (preauthenticated && !invoked_by_root)
        msg_fatal("-f is for root only");
    if (preauth_name)
        copy_bounded(user_name, preauth_name, sizeof user_name);
    if (argv[optind])
        copy_bounded(user_name, argv[optind], sizeof user_name);

    if (!isatty(0) || !isatty(1) || !isatty(2))
        return 1;

    copy_bounded(tty_name, "UNKNOWN", sizeof tty_name);
    if (const char *name = ttyname(0)) {
        copy_bounded(tty_name, name, sizeof tty_name);
        static constexpr std::string_view dev = "/dev/";
        if (strncmp(tty_name, dev.data(), dev.size()) == 0)
            tty_short_name = tty_name + dev.size();
    }
    from_suffix = host ? checked_asprintf(" on '%s' from '%s'", tty_short_name, host)
                       : checked_asprintf(" on '%s'", tty_short_name);
    openlog(current_applet, LOG_PID | LOG_CONS | LOG_NOWAIT, LOG_AUTH);

    user_entry *user = login_authenticate(preauthenticated);
    if (!user)
        return 1;
    alarm(0);

    bool root = user->uid == 0;
    check_nologin(root);
    // The terminal becomes the user's; where that fails the login goes on.
    if (fchown(0, user->uid, user->gid) != 0) {
    }
    if (fchmod(0, 0600) != 0) {
    }
    become_user(user);
    const char *shell = user->shell[0] ? user->shell : "/bin/sh";
    prepare_login_environment(shell, user);
    print_motd();
    if (root)
        syslog(LOG_INFO, "root login%s", from_suffix);
    signal(SIGALRM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    exec_user_shell(shell);
}
