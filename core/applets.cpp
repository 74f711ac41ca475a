// Applet table, dispatch by invoked name, the general help and the usage display.
#include "core/core.h"
#include "core/banner.h"
#include "lib/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>

// Turns a name into a running applet. run_applet_by_name leaves the row it finds in current_entry,
// which run_applet and show_usage then read, so a successful lookup must come before either.
// multicall_main takes the name from the arguments instead and dispatches again. A dispatch that
// succeeds ends in exit, so coming back from one means the name was unknown.
const applet_entry applet_table[] = {
    {"httpd", httpd_run, 0},
    {"login", login_run, 2},
    {"telnetd", telnetd_run, 0},
    {nullptr, nullptr, 0},
};
static_assert(sizeof applet_table / sizeof applet_table[0] == APPLET_COUNT + 1);

const applet_entry *current_entry;
const char banner[] = "Multibin v1.7.1 (" MB_BUILD_TIME ")";

static constexpr std::string_view help_text =
    "Usage: multibin [function] [arguments]...\n"
    "   or: [function] [arguments]...\n"
    "\n"
    "\tMultibin is a multi-call binary that combines many common Unix\n"
    "\tutilities into a single executable.  Most people will create a\n"
    "\tlink to multibin for each function they wish to use and Multibin\n"
    "\twill act like whatever it was invoked as!\n"
    "\n"
    "Currently defined functions:\n";

// Binary search over the half-open range [lo, hi), which leaves out the null end row; a row out of
// strcmp order could be missed.
const applet_entry *find_applet(const char *name)
{
    size_t lo = 0, hi = APPLET_COUNT;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int c = strcmp(name, applet_table[mid].name);
        if (c == 0)
            return &applet_table[mid];
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return nullptr;
}

void run_applet_by_name(const char *name, char **argv)
{
    current_entry = find_applet(name);
    if (current_entry)
        run_applet(argv);
    static constexpr std::string_view own_name = "multibin";
    // Only the prefix is compared, so "multibin-x" matches too. Each nested "multibin" argument
    // drops one argv entry, so the recursion ends.
    if (strncmp(name, own_name.data(), own_name.size()) == 0)
        exit(multicall_main(argv));
}

void run_applet(char **argv)
{
    int argc = 0;
    while (argv[argc])
        argc++;
    fatal_status = 1;
    current_applet = current_entry->name;
    // Makes getopt start at the applet's own first argument.
    optind = 1;
    // Answered before the privilege check, so help needs no rights.
    if (argc == 2 && strcmp(argv[1], "--help") == 0)
        show_usage();
    check_privileges(current_entry);
    exit(current_entry->main(argc, argv));
}

static void print_help()
{
    printf("%s multi-call binary\n\n", banner);
    fwrite(help_text.data(), 1, help_text.size(), stdout);
    size_t column = 0;
    for (const applet_entry *row = applet_table; row->name; row++) {
        if (column > 52) {
            fputs(",\n", stdout);
            column = 0;
        }
        int n = printf("%s%s", column == 0 ? "\t" : ", ", row->name);
        column += static_cast<size_t>(n);
    }
    fputs("\n\n", stdout);
}

int multicall_main(char **argv)
{
    if (!argv[1]) {
        print_help();
        return 0;
    }
    if (strcmp(argv[1], "--help") == 0) {
        if (!argv[2]) {
            print_help();
            return 0;
        }
        argv[0] = argv[2];
        // "multibin --help login" becomes {"login", "--help"}, the two-argument form that
        // run_applet answers with the usage.
        argv[2] = nullptr;
        current_applet = argv[0];
        run_applet_by_name(argv[0], argv);
    } else {
        current_applet = argv[1];
        run_applet_by_name(argv[1], argv + 1);
    }
    msg_fatal("applet not found");
}

void show_usage()
{
    char *texts = unpack_usage_texts();
    fprintf(stderr, "%s multi-call binary\n", banner);
    if (texts) {
        const char *text = texts;
        // Texts and rows share one order, so each row before current_entry skips one text: none
        // for httpd, two for telnetd.
        for (const applet_entry *row = applet_table; row != current_entry; row++)
            text += strlen(text) + 1;
        // A leading backspace marks an applet without help text.
        if (text[0] == '\b')
            fputs("\nNo help available.\n\n", stderr);
        else
            fprintf(stderr, "\nUsage: %s %s\n\n", current_applet, text);
        free(texts);
    }
    fatal_exit();
}
