// Per-applet privileges. The root-owned /etc/multibin.conf, when present and
// trustworthy, gives each applet a mode and an owner in its [SUID] section;
// otherwise the applet table's privilege byte decides.
#include "core/core.h"
#include "lib/runtime.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

static constexpr const char *rules_path = "/etc/multibin.conf";
// Lines of at most 255 bytes, newline included.
static constexpr size_t RULE_LINE_SIZE = 256;

struct privilege_rule {
    const applet_entry *applet;
    uid_t uid;
    gid_t gid;
    unsigned mode;
    privilege_rule *next;
};

namespace {

struct mode_char {
    char c;
    unsigned bits;
};

enum class rules_section { none, rules, other };

} // namespace

inline constexpr unsigned MODE_SETUID = 04000;
inline constexpr unsigned MODE_SETGID = 02000;
inline constexpr unsigned MODE_USER_X = 0100;
inline constexpr unsigned MODE_GROUP_X = 0010;
inline constexpr unsigned MODE_OTHER_X = 0001;

// The characters allowed at each of the three mode positions.
static constexpr std::array<std::array<mode_char, 4>, 3> mode_chars = {{
    {{{'S', MODE_SETUID}, {'s', MODE_SETUID | MODE_USER_X}, {'x', MODE_USER_X}, {'-', 0}}},
    {{{'S', MODE_SETGID}, {'s', MODE_SETGID | MODE_GROUP_X}, {'x', MODE_GROUP_X}, {'-', 0}}},
    {{{'T', 0}, {'t', MODE_OTHER_X}, {'x', MODE_OTHER_X}, {'-', 0}}},
}};

static uid_t real_uid;
static bool rules_loaded;
static privilege_rule *rule_list;

char *trim_range(char *start, char *end)
{
    while (end > start && isspace(static_cast<unsigned char>(end[-1])))
        end--;
    *end = '\0';
    return skip_spaces(start);
}

// Opens the rules file only when it is a regular file owned by root and writable
// by nobody else. The checks are made on the opened file, so the file read is the
// file checked.
static FILE *rules_open()
{
    int fd = open(rules_path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(fd);
        return nullptr;
    }
    FILE *f = fdopen(fd, "r");
    if (!f)
        close(fd);
    return f;
}

static bool rules_mode(char **pos, unsigned *mode)
{
    char *p = *pos;
    for (const auto &allowed : mode_chars) {
        const mode_char *hit = nullptr;
        for (const mode_char &m : allowed)
            if (*p != '\0' && *p == m.c)
                hit = &m;
        if (!hit)
            return false;
        *mode |= hit->bits;
        p++;
    }
    *pos = p;
    return true;
}

// setresuid and setresgid read an id of all ones as "leave unchanged", so a rule
// naming it would keep the effective ids the executable started with.
static constexpr uint32_t unchanged_id = UINT32_MAX;

// A decimal id when the whole text is one, otherwise looked up by name.
static bool rules_owner_user(const char *text, uid_t *uid)
{
    uint32_t id = strict_strtoul(text, nullptr, 10);
    if (errno != 0) {
        const user_entry *u = user_by_name(text);
        if (!u)
            return false;
        id = u->uid;
    }
    if (id == unchanged_id)
        return false;
    *uid = id;
    return true;
}

static bool rules_owner_group(const char *text, gid_t *gid)
{
    uint32_t id = strict_strtoul(text, nullptr, 10);
    if (errno != 0) {
        const group_entry *g = group_by_name(text);
        if (!g)
            return false;
        id = g->gid;
    }
    if (id == unchanged_id)
        return false;
    *gid = id;
    return true;
}

// One line of the [SUID] section; returns the parse-error reason or null.
static const char *rules_parse_rule(char *line, privilege_rule **collected)
{
    char *eq = strchr(line, '=');
    if (!eq)
        return "keyword";
    char *rest = eq + 1;
    char *name = trim_range(line, eq);
    if (*name == '\0')
        return "keyword";
    const applet_entry *row = find_applet(name);
    if (!row)
        return nullptr;
    // Built here and linked into the list only once the whole line is valid.
    privilege_rule rule{row, 0, 0, 0, nullptr};
    char *p = skip_spaces(rest);
    if (!rules_mode(&p, &rule.mode))
        return "mode";
    char *owner = skip_spaces(p);
    char *dot = strchr(owner, '.');
    if (owner == p || !dot)
        return "<uid>.<gid>";
    *dot = '\0';
    if (!rules_owner_user(owner, &rule.uid))
        return "user";
    if (!rules_owner_group(dot + 1, &rule.gid))
        return "group";
    rule.next = *collected;
    auto *stored = static_cast<privilege_rule *>(checked_alloc(sizeof rule));
    *stored = rule;
    *collected = stored;
    return nullptr;
}

static const char *rules_parse_header(char *line, rules_section *section)
{
    char *close = strchr(line, ']');
    if (!close || close[1] != '\0')
        return "section header";
    char *name = trim_range(line + 1, close);
    if (*name == '\0')
        return "section header";
    *section = strcasecmp(name, "SUID") == 0 ? rules_section::rules : rules_section::other;
    return nullptr;
}

// One trimmed, non-empty line; returns the parse-error reason or null.
static const char *rules_parse_line(char *line, rules_section *section,
                                    privilege_rule **collected)
{
    if (line[0] == '[')
        return rules_parse_header(line, section);
    switch (*section) {
    case rules_section::none:
        return "keyword outside section";
    case rules_section::other:
        return nullptr;
    case rules_section::rules:
        return rules_parse_rule(line, collected);
    }
    return nullptr;
}

void free_privilege_rules(privilege_rule *rule)
{
    while (rule) {
        privilege_rule *next = rule->next;
        free(rule);
        rule = next;
    }
}

const char *read_privilege_rules(FILE *f, privilege_rule **collected, int *line_no)
{
    char buf[RULE_LINE_SIZE];
    rules_section section = rules_section::none;
    for (;;) {
        if (!fgets(buf, sizeof buf, f))
            return ferror(f) ? "reading" : nullptr;
        ++*line_no;
        if (!strchr(buf, '\n') && !feof(f))
            return "line too long";
        char *hash = strchr(buf, '#');
        char *line = trim_range(buf, hash ? hash : buf + strlen(buf));
        if (*line == '\0')
            continue;
        if (const char *reason = rules_parse_line(line, &section, collected))
            return reason;
    }
}

void load_privilege_rules()
{
    real_uid = getuid();
    if (real_uid == 0)
        return;
    FILE *f = rules_open();
    if (!f)
        return;
    rules_loaded = true;
    privilege_rule *collected = nullptr;
    int line_no = 0;
    const char *reason = read_privilege_rules(f, &collected, &line_no);
    fclose(f);
    if (reason) {
        fprintf(stderr, "Parse error in %s, line %d: %s\n", rules_path, line_no, reason);
        free_privilege_rules(collected);
        return;
    }
    rule_list = collected;
}

bool user_in_group(uint32_t uid, uint32_t gid)
{
    const group_entry *g = group_by_id(gid);
    if (!g)
        return false;
    for (char **m = g->members; *m; m++) {
        const user_entry *u = user_by_name(*m);
        if (u && u->uid == uid)
            return true;
    }
    return false;
}

static void privilege_apply_rule(const privilege_rule &rule, gid_t real_gid)
{
    unsigned exec_bit = MODE_OTHER_X;
    if (rule.uid == real_uid)
        exec_bit = MODE_USER_X;
    else if (rule.gid == real_gid || user_in_group(real_uid, rule.gid))
        exec_bit = MODE_GROUP_X;
    if (!(rule.mode & exec_bit))
        msg_fatal("you have no permission to run this applet!");

    constexpr unsigned group_s = MODE_SETGID | MODE_GROUP_X;
    gid_t gid = (rule.mode & group_s) == group_s ? rule.gid : real_gid;
    if (setresgid(static_cast<gid_t>(-1), gid, gid) != 0)
        msg_fatal_errno("setresgid");
    uid_t uid = (rule.mode & MODE_SETUID) ? rule.uid : real_uid;
    if (setresuid(static_cast<uid_t>(-1), uid, uid) != 0)
        msg_fatal_errno("setresuid");
}

void check_privileges(const applet_entry *row)
{
    if (real_uid == 0)
        return;
    gid_t real_gid = getgid();
    if (rules_loaded) {
        const privilege_rule *rule = rule_list;
        while (rule && rule->applet != row)
            rule = rule->next;
        if (rule) {
            privilege_apply_rule(*rule, real_gid);
            return;
        }
    } else if (row->privilege == 2) {
        if (geteuid() == 0)
            return;
        msg_fatal("applet requires root privileges!");
    }
    checked_setgid(real_gid);
    checked_setuid(real_uid);
}
