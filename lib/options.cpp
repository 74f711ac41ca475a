// The command-line option parser: getopt over argv, condensed into one bit per
// option letter, with the relations between options given by opt_rules.
#include "core/core.h"
#include "lib/runtime.h"

#include <array>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <unistd.h>

// Turns argv into a bit mask in which the n-th letter of the option string, counting from 0, owns
// bit n. parse_opts first has opts_read_letters fill the table and take the argument targets, then
// opts_read_rules add the relations and take the counter pointers; both draw on one va_list, so
// that order is fixed. opts_apply then updates the mask per occurrence, and opts_check_end tests
// what depends on the final mask. optind is left at the first remaining argument for the caller.
const char *opt_rules;

namespace {

// One letter's row: on, off, conflicts and needs are masks over the result bits. A zero letter
// marks the end of the used rows.
struct opt_entry {
    unsigned char letter;
    bool list;
    uint32_t on;
    uint32_t off;
    uint32_t conflicts;
    uint32_t needs;  // the rules' "requires" bits
    void *target;
    int *counter;
};

// 32 letters and the empty terminator.
inline constexpr size_t OPT_LETTERS = 32;
using opt_table = std::array<opt_entry, OPT_LETTERS + 1>;

struct opt_parser {
    opt_table entries;
    int min_args;
    int max_args;
    uint32_t required_any;
    uint32_t result;
    bool dash_first;
    bool rest_as_options;
};

} // namespace

// Stops at the first empty row, so a letter of 0 finds nothing. opts_read_letter_group derives a
// bit number from the returned row's position, so rows must stay in option-string order.
static opt_entry *opts_find(opt_table &entries, int letter)
{
    for (opt_entry &e : entries) {
        if (e.letter == 0)
            break;
        if (e.letter == letter)
            return &e;
    }
    return nullptr;
}

// For "ab:c" the bits are a=1, b=2, c=4, and one target is taken, for b. The va_list comes by
// pointer so that opts_read_rules goes on where this stops.
static void opts_read_letters(opt_parser &p, const char *optstring, va_list *ap)
{
    const char *s = optstring;
    if (*s == '+' || *s == '-')
        s++;
    size_t n = 0;
    while (*s && n < OPT_LETTERS) {
        if (*s == ':') {
            s++;
            continue;
        }
        opt_entry &e = p.entries[n];
        e.letter = static_cast<unsigned char>(*s);
        e.on = 1u << n;
        n++;
        s++;
        if (*s == ':') {
            e.target = va_arg(*ap, void *);
            while (*s == ':')
                s++;
        }
    }
}

// A group that starts with a letter: s points at the letter; returns the position
// after the group.
static const char *opts_read_letter_group(opt_parser &p, const char *s, va_list *ap)
{
    opt_entry *x = opts_find(p.entries, static_cast<unsigned char>(*s));
    const char *end = strchrnul(s, ':');
    // A lone letter: "b::" makes b collect its arguments in a list, while "b:" or a final "b" adds
    // it to the set of which at least one must be given.
    if (end == s + 1) {
        if (s[1] == ':' && s[2] == ':') {
            if (x)
                x->list = true;
            return s + 3;
        }
        if (x)
            p.required_any |= x->on;
        return end;
    }
    const char *c = s + 1;
    int *counter = nullptr;
    // The counter pointer is taken even for a letter the option string lacks, so
    // that the later counters stay in step with their groups.
    if (*c == *s) {
        counter = va_arg(*ap, int *);
        c++;
    }
    if (!x)
        return end;
    if (counter)
        x->counter = counter;
    else if (end == s + 2 && s[1] == '-') {
        // For "x-" the bit is set before getopt runs and conflicts with itself, so giving x ends
        // in usage unless another option cleared the bit first.
        p.result |= x->on;
        x->conflicts |= x->on;
        return end;
    }
    uint32_t *dest = &x->on;
    // "ab" makes a set b too, "a-b" clears b, "a--b" refuses a once b is set, and "a?b" demands b.
    // Unknown letters are ignored.
    for (; c < end; c++) {
        if (*c == '-') {
            dest = dest == &x->off ? &x->conflicts : &x->off;
        } else if (*c == '?') {
            dest = &x->needs;
        } else if (opt_entry *other = opts_find(p.entries, static_cast<unsigned char>(*c))) {
            *dest |= 1u << (other - p.entries.data());
        }
    }
    return end;
}

// Each branch moves s forward, which ends the loop. Counts are a single digit, so limits run from
// 0 to 9: "-1:?3" accepts one to three remaining arguments.
static void opts_read_rules(opt_parser &p, const char *rules, va_list *ap)
{
    const char *s = rules;
    while (*s) {
        char next = s[1];
        bool digit = isdigit(static_cast<unsigned char>(next));
        switch (*s) {
        case ':':
            s++;
            break;
        case '-':
            if (digit) {
                p.min_args = next - '0';
                s += 2;
            } else if (next == '-') {
                p.dash_first = true;
                s += 2;
            } else {
                p.rest_as_options = true;
                s++;
            }
            break;
        case '?':
            if (digit) {
                p.max_args = next - '0';
                s += 2;
            } else {
                s++;
            }
            break;
        case '=':
            if (digit) {
                p.min_args = p.max_args = next - '0';
                s += 2;
            } else {
                s++;
            }
            break;
        default:
            s = opts_read_letter_group(p, s, ap);
            break;
        }
    }
}

// One occurrence of an option letter. An occurrence taken from the remaining
// arguments (rest_as_options) has no argument and leaves the targets alone.
static void opts_apply(opt_parser &p, int letter, bool from_getopt, char *arg)
{
    opt_entry *e = opts_find(p.entries, letter);
    // Only the arriving letter's conflicts are tested, so an exclusion that must hold in either
    // order has to be listed in both groups.
    if (!e || (p.result & e->conflicts))
        show_usage();
    // Bits in both masks toggle: with the rule "a-a", the first -a sets the bit and the second
    // clears it.
    uint32_t both = e->on & e->off;
    p.result |= e->on & ~both;
    p.result &= ~(e->off & ~both);
    p.result ^= both;
    if (e->counter)
        (*e->counter)++;
    if (!from_getopt || !e->target)
        return;
    if (!e->list)
        *static_cast<char **>(e->target) = arg;
    else if (arg)
        list_append(static_cast<string_list **>(e->target), arg);
}

static void opts_check_end(const opt_parser &p, int remaining)
{
    for (const opt_entry &e : p.entries) {
        if (e.letter == 0)
            break;
        // Any one of the needed bits is enough. This waits until the end because the needed option
        // may come later.
        if (e.needs && (p.result & e.on) && !(p.result & e.needs))
            show_usage();
    }
    if (p.required_any && !(p.result & p.required_any))
        show_usage();
    if (remaining < p.min_args || (p.max_args >= 0 && remaining > p.max_args))
        show_usage();
}

uint32_t parse_opts(char **argv, const char *optstring, ...)
{
    int argc = 0;
    while (argv[argc])
        argc++;
    opt_parser p{};
    // -1 means no upper limit; 0 would refuse every remaining argument.
    p.max_args = -1;

    va_list ap;
    va_start(ap, optstring);
    opts_read_letters(p, optstring, &ap);
    if (opt_rules && *opt_rules)
        opts_read_rules(p, opt_rules, &ap);
    va_end(ap);

    // "xf" becomes "-xf" in the caller's argv. The new string is not freed, since option arguments
    // may point into it.
    if (p.dash_first && argc > 1 && argv[1][0] != '\0' && argv[1][0] != '-')
        argv[1] = checked_asprintf("-%s", argv[1]);

    // getopt keeps its position in this global, so an earlier scan must not carry over.
    optind = 1;
    int c;
    while ((c = getopt(argc, argv, optstring)) != -1)
        opts_apply(p, c, true, optarg);
    if (p.rest_as_options) {
        for (int i = optind; i < argc; i++)
            for (const char *ch = argv[i]; *ch; ch++)
                opts_apply(p, static_cast<unsigned char>(*ch), false, nullptr);
    }
    opts_check_end(p, argc - optind);
    return p.result;
}

// Walks to the last link, so values keep their order. *head must be null for an empty list, and
// value is stored without copying, so its text must outlive the list.
void list_append(string_list **head, char *value)
{
    string_list *node = static_cast<string_list *>(checked_alloc(sizeof *node));
    node->value = value;
    node->next = nullptr;
    while (*head)
        head = &(*head)->next;
    *head = node;
}
