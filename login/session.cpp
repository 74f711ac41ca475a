// From the login prompt to the user's shell: the prompts, the password check, the
// change of identity, the login environment and the exec.
#include "login/login.h"
#include "lib/runtime.h"

#include <crypt.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <termios.h>
#include <unistd.h>

// The host name fits in this buffer, or the prompt goes without it.
inline constexpr size_t PROMPT_HOST_SIZE = 64;

// Compared with when the user does not exist: a two-character salt, while every
// crypt result is longer, so the comparison never succeeds.
static constexpr const char *no_user_hash = "xx";

static constexpr std::string_view root_path = "/sbin:/usr/sbin:/bin:/usr/bin";
// Everybody else gets the last 13 characters of root's path.
static constexpr std::string_view user_path = root_path.substr(root_path.size() - 13);
static_assert(user_path == "/bin:/usr/bin");

static char *password_buffer;
static struct termios password_saved_modes;
static volatile sig_atomic_t password_modes_saved;

void show_login_prompt()
{
    char host[PROMPT_HOST_SIZE];
    if (gethostname(host, sizeof host) == 0)
        fputs(host, stdout);
    fputs(" login: ", stdout);
    fflush(stdout);
}

void restore_password_modes()
{
    if (password_modes_saved)
        tcsetattr(0, TCSANOW, &password_saved_modes);
}

char *ask_password(const char *prompt)
{
    if (!password_buffer)
        password_buffer = static_cast<char *>(checked_alloc(PASSWORD_SIZE));
    memset(password_buffer, 0, PASSWORD_SIZE);

    bool saved = tcgetattr(0, &password_saved_modes) == 0;
    password_modes_saved = saved;
    tcflush(0, TCIFLUSH);
    fputs(prompt, stdout);
    fflush(stdout);

    struct termios quiet;
    if (tcgetattr(0, &quiet) == 0) {
        quiet.c_iflag &= ~(IUCLC | IXON | IXANY | IXOFF);
        quiet.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | TOSTOP);
        tcsetattr(0, TCSANOW, &quiet);
    }
    // Canonical input stays on: one read gives one line.
    char *result = nullptr;
    if (read_retry(0, password_buffer, PASSWORD_SIZE - 1) > 0) {
        password_buffer[strcspn(password_buffer, "\r\n")] = '\0';
        result = password_buffer;
    }
    if (saved)
        tcsetattr(0, TCSANOW, &password_saved_modes);
    password_modes_saved = 0;
    // The user's Enter was not echoed.
    putchar('\n');
    fflush(stdout);
    return result;
}

int check_password(const user_entry *user)
{
    if (user && user->password[0] == '\0')
        return 1;
    const char *hash = user ? user->password : no_user_hash;
    char *typed = ask_password("Password: ");
    if (!typed)
        return 0;
    char *result = crypt(typed, hash);
    explicit_bzero(password_buffer, PASSWORD_SIZE);
    int ok = result && strcmp(result, hash) == 0;
    // On success crypt's own buffer holds the hash itself.
    if (result)
        explicit_bzero(result, strlen(result));
    return ok;
}

void become_user(const user_entry *user)
{
    // Groups and gid while the process still has root's rights; the uid last.
    if (init_supplementary_groups(user->name, user->gid) == -1)
        msg_fatal_errno("cannot set groups");
    checked_setgid(user->gid);
    checked_setuid(user->uid);
}

void prepare_login_environment(const char *shell, const user_entry *user)
{
    if (chdir(user->home) != 0) {
        checked_chdir("/");
        static constexpr std::string_view warning = "warning: cannot change to home directory\n";
        fflush(stdout);
        (void)write_full(2, warning.data(), warning.size());
    }
    char *term = checked_strdup(getenv("TERM"));
    clearenv();
    if (term)
        checked_setenv("TERM", term);
    checked_setenv("HOME", user->home);
    checked_setenv("SHELL", shell);
    checked_setenv("USER", user->name);
    checked_setenv("LOGNAME", user->name);
    checked_setenv("PATH", user->uid == 0 ? root_path.data() : user_path.data());
    free(term);
}

void exec_user_shell(const char *shell)
{
    char *copy = checked_strdup(shell);
    char *argv[] = {checked_asprintf("-%s", final_path_part(copy)), nullptr};
    // What is still buffered would be lost with this process image.
    fflush(stdout);
    execv(shell, argv);
    msg_fatal_errno("cannot run %s", shell);
}

char *final_path_part(char *path)
{
    char *end = path + strlen(path);
    while (end > path && end[-1] == '/')
        end--;
    if (end == path) {
        if (*path)
            path[1] = '\0';
        return path;
    }
    *end = '\0';
    char *start = end;
    while (start > path && start[-1] != '/')
        start--;
    return start;
}
