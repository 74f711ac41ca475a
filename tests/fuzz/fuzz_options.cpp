// parse_opts with fuzzed argument vectors for each applet's option string and rules,
// with the same targets the applet passes. The first input byte picks the applet;
// the rest, cut at each NUL, is the argument vector after the program name. A usage
// error ends the process, which here is a normal end of the input.
#include "core/core.h"
#include "httpd/httpd.h"
#include "lib/runtime.h"
#include "login/login.h"
#include "telnetd/telnetd.h"
#include "tests/fuzz/fuzz_support.h"

#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <getopt.h>
#include <unistd.h>

namespace {

struct option_call {
    char **argv;
    uint32_t result;
};

} // namespace

// Checks that every option argument given points into the argument vector.
static void check_arguments(char **argv, std::initializer_list<const char *> values)
{
    for (const char *v : values) {
        if (!v)
            continue;
        bool found = false;
        for (char **a = argv + 1; *a && !found; a++)
            found = v >= *a && v <= *a + strlen(*a);
        if (!found)
            abort();
    }
}

static void parse_httpd(void *arg)
{
    auto *call = static_cast<option_call *>(arg);
    const char *config = nullptr, *home = nullptr, *realm = nullptr, *bind = nullptr;
    char *decode = nullptr, *encode = nullptr;
    const char *user = nullptr;
    int verbose = 0;
    opt_rules = HTTPD_OPT_RULES;
    call->result = parse_opts(call->argv, HTTPD_OPTIONS, &config, &decode, &home, &encode,
                              &realm, &user, &bind, &verbose);
    check_arguments(call->argv, {config, decode, home, encode, realm, user, bind});
}

static void parse_telnetd(void *arg)
{
    auto *call = static_cast<option_call *>(arg);
    const char *issue = nullptr, *login = nullptr, *port = nullptr, *bind = nullptr;
    opt_rules = nullptr;
    call->result = parse_opts(call->argv, TELNETD_OPTIONS, &issue, &login, &port, &bind);
    check_arguments(call->argv, {issue, login, port, bind});
}

static void parse_login(void *arg)
{
    auto *call = static_cast<option_call *>(arg);
    char *user = nullptr, *host = nullptr;
    opt_rules = nullptr;
    call->result = parse_opts(call->argv, LOGIN_OPTIONS, &user, &host);
    check_arguments(call->argv, {user, host});
}

namespace {

struct applet_options {
    const char *name;
    void (*parse)(void *);
};

constexpr applet_options applets[] = {
    {"httpd", parse_httpd},
    {"login", parse_login},
    {"telnetd", parse_telnetd},
};

} // namespace

// getopt keeps its place inside an option cluster across calls; a run that ended in
// the middle of one would leave it pointing into the previous input's arguments.
static void reset_getopt()
{
    char name[] = "x";
    char *argv[] = {name, nullptr};
    optind = 0;
    opterr = 0;
    (void)getopt(1, argv, "");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const applet_options &applet = applets[data[0] % (sizeof applets / sizeof applets[0])];
    std::vector<std::string> args = fuzz_split(data + 1, size - 1, '\0');
    std::vector<std::vector<char>> store;
    store.push_back(fuzz_text(reinterpret_cast<const uint8_t *>(applet.name), strlen(applet.name)));
    for (const std::string &a : args)
        store.push_back(fuzz_text(reinterpret_cast<const uint8_t *>(a.data()), a.size()));
    std::vector<char *> argv;
    for (auto &s : store)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    current_applet = applet.name;
    current_entry = find_applet(applet.name);
    msg_mode = 0;
    reset_getopt();
    option_call call{argv.data(), 0};
    (void)fuzz_call(applet.parse, &call);
    return 0;
}
