// The request line and header block as a connection process reads them: the input
// is what the client sends, fed through descriptor 0, and handle_request runs to the
// end of the connection against a small home with protected and rule-bearing
// directories. The first input byte picks the client address. Whatever the request,
// the answer never holds the secret beside the home nor any httpd.conf.
//
// Scripts are not started: vfork fails here, so the gateway runs up to the start and
// ends the connection the way a failed start does. The time-out neither: alarm does
// nothing and the connection's SIGALRM handler is not installed, since libFuzzer's
// own timer signal may reach any of its threads.
#include "httpd/httpd.h"
#include "lib/runtime.h"
#include "tests/fuzz/fuzz_support.h"

#include <arpa/inet.h>
#include <csignal>
#include <dirent.h>
#include <map>
#include <string>
#include <string_view>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
pid_t __wrap_vfork();
unsigned __wrap_alarm(unsigned seconds);
int __wrap_sigaction(int sig, const struct sigaction *act, struct sigaction *old);
int __real_sigaction(int sig, const struct sigaction *act, struct sigaction *old);
const char *__asan_default_options();
}

// A connection process ends with its request's memory still held, as any process
// does: leaks are not looked for here (the soak's memcheck run covers httpd).
const char *__asan_default_options()
{
    return "detect_leaks=0";
}

// No script child, and no time-out timer: libFuzzer keeps its own.
pid_t __wrap_vfork()
{
    errno = EAGAIN;
    return -1;
}

unsigned __wrap_alarm(unsigned)
{
    return 0;
}

int __wrap_sigaction(int sig, const struct sigaction *act, struct sigaction *old)
{
    if (sig == SIGALRM && act && fuzz_in_call())
        return __real_sigaction(sig, nullptr, old);
    return __real_sigaction(sig, act, old);
}

static constexpr char SECRET_MARK[] = "SECRET-BESIDE-HOME";
static constexpr char CONF_MARK[] = "CONF-FILE-TEXT";

static void put(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    fuzz_write_file(path, reinterpret_cast<const uint8_t *>(text.data()), text.size());
    chmod(path.c_str(), mode);
}

// home/ with an index, a protected area, a directory with its own rules and a
// script directory; the secret and the main configuration lie beside it.
static void make_site(const std::string &top)
{
    std::string home = top + "/home";
    for (const char *d : {"", "/sub", "/sub/deeper", "/cgi-bin", "/private", "/noindex"})
        mkdir((home + d).c_str(), 0755);
    put(top + "/secret.txt", std::string(SECRET_MARK) + "\n");
    put(top + "/main.conf", std::string("# ") + CONF_MARK + "\nA:127.0.0.1\nD:10.0.0.0/8\n"
                            "/private:user:pw\n/cgi-bin/guarded:admin:$1$salt$qJH7.N4xYta3aEG/dfqo/0\n"
                            "*.php:/bin/false\n");
    put(home + "/index.html", "<p>index</p>\n");
    put(home + "/file.txt", "plain\n");
    put(home + "/httpd.conf", std::string("# ") + CONF_MARK + "\n");
    put(home + "/sub/httpd.conf", std::string("# ") + CONF_MARK + "\nD:*\nA:127.0.0.0/8\n/deeper:u:p\n");
    put(home + "/sub/deeper/page.html", "deep\n");
    put(home + "/private/data.txt", "private\n");
    put(home + "/cgi-bin/index.cgi", "#!/bin/sh\n", 0755);
    put(home + "/cgi-bin/run.cgi", "#!/bin/sh\n", 0755);
}

static int output_fd;
static int saved_in;
static int saved_out;

// The pipes and site files open now, by descriptor, with what each one is.
static std::map<int, std::string> site_fds()
{
    std::map<int, std::string> fds;
    const std::string &top = fuzz_scratch_dir();
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        abort();
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        char link[4096];
        std::string name = std::string("/proc/self/fd/") + e->d_name;
        ssize_t n = readlink(name.c_str(), link, sizeof link - 1);
        if (n <= 0)
            continue;
        link[n] = '\0';
        if (strncmp(link, "pipe:", 5) == 0 || strncmp(link, top.c_str(), top.size()) == 0)
            fds[atoi(e->d_name)] = link;
    }
    closedir(d);
    return fds;
}

// Closes what the connection left open (its file, its script pipes), as the end of
// the process would. Only pipes and files of the site are touched: libFuzzer's own
// thread opens files of its own meanwhile.
static void close_left_open(const std::map<int, std::string> &before)
{
    for (const auto &[fd, what] : site_fds()) {
        auto was = before.find(fd);
        if (was == before.end() || was->second != what)
            close(fd);
    }
}

static void setup_once()
{
    static httpd_state state;
    server = &state;
    const std::string &top = fuzz_scratch_dir();
    make_site(top);
    static const std::string main_conf = top + "/main.conf";
    server->config_file = main_conf.c_str();
    server->realm = "Web Server Authentication";
    if (chdir((top + "/home").c_str()) != 0)
        abort();
    saved_in = dup(0);
    saved_out = dup(1);
    output_fd = memfd_create("answer", MFD_CLOEXEC);
    msg_mode = 0;
    clearenv();
}

// The fields a connection process sets, back to their state after start-up.
static void reset_state()
{
    free(server->remote_addr);
    free(server->query);
    free(server->redirect_path);
    free(server->remote_user);
    free(server->referer);
    free(server->user_agent);
    server->remote_addr = server->query = server->redirect_path = nullptr;
    server->remote_user = server->referer = server->user_agent = nullptr;
    server->read_pos = read_buf;
    server->read_count = 0;
    fatal_status = 0;
}

static void run_request(void *arg)
{
    handle_request(static_cast<const sockaddr *>(arg));
}

static std::string read_answer()
{
    std::string out;
    off_t end = lseek(output_fd, 0, SEEK_END);
    out.resize(static_cast<size_t>(end));
    if (end > 0 && pread(output_fd, out.data(), out.size(), 0) != end)
        abort();
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static bool ready = false;
    if (!ready) {
        setup_once();
        ready = true;
    }
    static constexpr const char *clients[] = {"127.0.0.1", "10.1.2.3", "192.168.1.9"};
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(40000);
    inet_pton(AF_INET, clients[data[0] % 3], &peer.sin_addr);

    load_httpd_conf("/etc", conf_mode::initial);
    int in = memfd_create("request", MFD_CLOEXEC);
    if (in < 0 || write(in, data + 1, size - 1) != static_cast<ssize_t>(size - 1))
        abort();
    lseek(in, 0, SEEK_SET);
    if (ftruncate(output_fd, 0) != 0 || lseek(output_fd, 0, SEEK_SET) != 0)
        abort();
    dup2(in, 0);
    dup2(output_fd, 1);
    close(in);

    reset_state();
    std::map<int, std::string> before = site_fds();
    int status = fuzz_call(run_request, &peer);
    // A connection always ends the process, and never through a fatal error.
    if (status != 0)
        abort();

    dup2(saved_in, 0);
    dup2(saved_out, 1);
    close_left_open(before);
    std::string answer = read_answer();
    // A mark that the request itself carries may come back in a redirect's Location
    // or a page; only one the client did not send shows a leak.
    std::string_view sent(reinterpret_cast<const char *>(data), size);
    for (const char *mark : {SECRET_MARK, CONF_MARK})
        if (sent.find(mark) == std::string_view::npos && answer.find(mark) != std::string::npos)
            abort();
    clearenv();
    return 0;
}
