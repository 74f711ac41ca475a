// The httpd.conf reader: IP rules, path protections and interpreters.
#include "httpd/httpd.h"
#include "lib/runtime.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// One fgets holds at most 159 characters; the rest of a longer line is read as a
// line of its own.
static constexpr int CONF_LINE_SIZE = 160;

void free_ip_rules(ip_rule **head)
{
    for (ip_rule *r = *head; r;) {
        ip_rule *next = r->next;
        free(r);
        r = next;
    }
    *head = nullptr;
}

void free_conf_pairs(conf_pair **head)
{
    for (conf_pair *p = *head; p;) {
        conf_pair *next = p->next;
        free(p);
        p = next;
    }
    *head = nullptr;
}

// The structure, key and value share one allocation, with two extra bytes for the terminators, so
// a single free releases a pair. value points into that same block, and a pair must therefore not
// be copied as a plain structure.
static conf_pair *conf_new_pair(const char *key, const char *value)
{
    size_t klen = strlen(key);
    size_t vlen = strlen(value);
    auto *p = static_cast<conf_pair *>(checked_zalloc(sizeof(conf_pair) + klen + vlen + 2));
    memcpy(p->key, key, klen + 1);
    p->value = p->key + klen + 1;
    memcpy(p->value, value, vlen + 1);
    return p;
}

// Builds an independent copy of the server's lists in the same order, by appending through a
// pointer to the last link. The order has to survive, since both access checks depend on it.
conf_lists copy_conf_lists()
{
    conf_lists out{nullptr, server->deny_by_default, nullptr, nullptr};
    ip_rule **rule_end = &out.ip_rules;
    for (const ip_rule *r = server->ip_rules; r; r = r->next) {
        auto *copy = static_cast<ip_rule *>(checked_alloc(sizeof(ip_rule)));
        *copy = *r;
        // The structure copy brought along the link into the source list; it must be cleared
        // before the node becomes the new tail.
        copy->next = nullptr;
        *rule_end = copy;
        rule_end = &copy->next;
    }
    conf_pair *const *from[] = {&server->protections, &server->interpreters};
    conf_pair **to[] = {&out.protections, &out.interpreters};
    for (size_t i = 0; i < 2; i++) {
        conf_pair **end = to[i];
        for (const conf_pair *p = *from[i]; p; p = p->next) {
            conf_pair *copy = conf_new_pair(p->key, p->value);
            *end = copy;
            end = &copy->next;
        }
    }
    return out;
}

// Exchanges ownership instead of copying: passing an empty set detaches the server's lists, and
// passing the same set again puts them back.
void swap_conf_lists(conf_lists *lists)
{
    conf_lists mine{server->ip_rules, server->deny_by_default, server->protections,
                    server->interpreters};
    server->ip_rules = lists->ip_rules;
    server->deny_by_default = lists->deny_by_default;
    server->protections = lists->protections;
    server->interpreters = lists->interpreters;
    *lists = mine;
}

void free_conf_lists(conf_lists *lists)
{
    free_ip_rules(&lists->ip_rules);
    lists->deny_by_default = 0;
    free_conf_pairs(&lists->protections);
    free_conf_pairs(&lists->interpreters);
}

int read_ipv4_text(const char **pos, char terminator, uint32_t *address, int *bits)
{
    const char *p = *pos;
    if (*p == '/')
        return -1;
    uint32_t addr = 0;
    int implied = 8;
    for (int pass = 0; pass < 4; pass++) {
        if (!isdigit(static_cast<unsigned char>(*p)) && *p != '/' && *p != '\0')
            return -1;
        unsigned octet = 0;
        while (isdigit(static_cast<unsigned char>(*p))) {
            octet = octet * 10 + static_cast<unsigned>(*p++ - '0');
            if (octet > 255)
                return -1;
        }
        if (*p == '.')
            p++;
        addr = addr << 8 | octet;
        if (*p != '/' && *p != '\0')
            implied += 8;
    }
    if (*p == '\0') {
        // done
    } else if (*p == terminator && p[1] != '\0') {
        p++;
    } else {
        return -1;
    }
    *pos = p;
    *address = addr;
    *bits = implied;
    return 0;
}

int read_ip_rule_value(const char *text, uint32_t *address, uint32_t *mask)
{
    *address = 0;
    const char *p = text;
    uint32_t addr;
    int bits;
    if (read_ipv4_text(&p, '/', &addr, &bits) == -1)
        return -1;
    *address = addr;
    uint32_t m;
    if (*p != '\0') {
        char *end;
        uint32_t n = strict_strtoul(p, &end, 10);
        if (errno == ERANGE)
            return -1;
        if (*end == '.') {
            const char *q = p;
            int mask_bits;
            if (read_ipv4_text(&q, '\0', &m, &mask_bits) == -1 || mask_bits != 32)
                return -1;
            *mask = m;
            return 0;
        }
        if (*end != '\0')
            return -1;
        if (n > 32)
            return -1;
        bits = static_cast<int>(n);
    }
    // The prefix length 0 has its own case in the next step, because shifting a 32-bit value by 32
    // is undefined.
    if (bits > 32)
        return -1;
    *mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    return 0;
}

// Cleans a protection path in place: runs of '/' become one, "." components go,
// ".." removes the component before it (at the root it is dropped), and a final
// '/' goes unless the path is "/" alone.
static void conf_normalise_path(char *path)
{
    // The path must begin with '/': each component is written with one '/' before it, so out then
    // never overtakes in. "/a/./b//../c" becomes "/a", "/a/b", "/a" again, and finally "/a/c".
    char *out = path;
    const char *in = path;
    while (*in) {
        if (*in == '/') {
            in++;
            continue;
        }
        const char *end = in;
        while (*end && *end != '/')
            end++;
        size_t len = static_cast<size_t>(end - in);
        if (len == 1 && in[0] == '.') {
            // dropped
        } else if (len == 2 && in[0] == '.' && in[1] == '.') {
            // Steps back onto the '/' of the last component written, which the next component or
            // the terminator then overwrites.
            while (out > path && *--out != '/')
                ;
        } else {
            *out++ = '/';
            memmove(out, in, len);
            out += len;
        }
        in = end;
    }
    if (out == path)
        *out++ = '/';
    *out = '\0';
}

// Longer keys first; a new key goes before the first one that is not longer.
static void conf_add_protection(const char *key, const char *value)
{
    // check_credentials takes the first key that covers a path, so this order is what makes
    // "/docs/private" win over "/docs".
    conf_pair *p = conf_new_pair(key, value);
    size_t klen = strlen(key);
    conf_pair **at = &server->protections;
    while (*at && strlen((*at)->key) > klen)
        at = &(*at)->next;
    p->next = *at;
    *at = p;
}

static void conf_add_ip_rule(int kind, const char *value)
{
    auto *r = static_cast<ip_rule *>(checked_zalloc(sizeof(ip_rule)));
    if (read_ip_rule_value(value, &r->address, &r->mask) == -1) {
        kind = 'D';
        r->mask = 0;
    }
    r->kind = kind;
    // Denies go to the front and allows to the end, so every deny is tried before any allow,
    // whatever their order in the configuration.
    if (kind == 'D') {
        r->next = server->ip_rules;
        server->ip_rules = r;
        return;
    }
    ip_rule **at = &server->ip_rules;
    while (*at)
        at = &(*at)->next;
    *at = r;
}

// Keeps the characters before the first '#', without any white space.
static void conf_strip_line(char *line)
{
    char *out = line;
    for (const char *in = line; *in && *in != '#'; in++)
        if (!isspace(static_cast<unsigned char>(*in)))
            *out++ = *in;
    *out = '\0';
}

static void conf_parse_line(char *line, const char *dir, conf_mode mode)
{
    conf_strip_line(line);
    // The first colon splits the line, so "/admin:user:pw" gives the key "/admin" and the value
    // "user:pw". Lines without a colon or with an empty value are ignored.
    char *colon = strchr(line, ':');
    if (!colon || colon[1] == '\0')
        return;
    *colon = '\0';
    const char *key = line;
    const char *value = colon + 1;
    // Only the first letter of the key counts here, so "deny", "d" and "D" mean the same.
    int kind = key[0] == 'd' ? 'D' : key[0] == 'a' ? 'A' : key[0];

    // "D:*" changes the default instead of adding a rule, so allow rules are still tried first.
    // With any other key a value beginning with '*' has no effect.
    if (value[0] == '*') {
        if (kind == 'D')
            server->deny_by_default = 1;
        return;
    }
    if (kind == 'A' || kind == 'D') {
        conf_add_ip_rule(kind, value);
    } else if (kind == '/') {
        // A key in a directory's file is relative to that directory: "/x" read for "docs" becomes
        // "/docs/x". Normalising removes the doubled slashes this joining can produce.
        char *path = mode == conf_mode::per_dir ? checked_asprintf("/%s%s", dir, key)
                                                : checked_asprintf("/%s", key);
        conf_normalise_path(path);
        conf_add_protection(path, value);
        free(path);
    } else if (key[0] == '*' && key[1] == '.') {
        // Added at the front, so when an extension is given twice cgi_interpreter finds the later
        // line first.
        conf_pair *p = conf_new_pair(key, value);
        p->next = server->interpreters;
        server->interpreters = p;
    } else {
        conf_add_protection(key, value);
    }
}

// Reads every line of f; returns 0, or -1 (errno set) when reading failed.
static int conf_read(FILE *f, const char *dir, conf_mode mode)
{
    char line[CONF_LINE_SIZE];
    while (fgets(line, sizeof line, f))
        conf_parse_line(line, dir, mode);
    int failed = ferror(f) ? -1 : 0;
    // fclose may change errno, which the callers need for the read failure.
    int err = errno;
    fclose(f);
    errno = err;
    return failed;
}

// A directory's file: absent means no rules; one that exists but cannot be read
// refuses, since the rules it holds are unknown.
static int conf_load_per_dir(const char *dir)
{
    // Only the IP rules and the default are replaced; protections and interpreters stay, and those
    // in this file are added to them.
    free_ip_rules(&server->ip_rules);
    server->deny_by_default = 0;
    char *name = checked_asprintf("%s/%s", dir, "httpd.conf");
    FILE *f = fopen(name, "r");
    int err = errno;
    free(name);
    if (!f)
        return err == ENOENT ? 0 : -1;
    return conf_read(f, dir, conf_mode::per_dir);
}

// Only the per_dir mode can return -1. The other modes return 0 even when no file could be read,
// which leaves the lists empty at first start and unchanged on a reload.
int load_httpd_conf(const char *dir, conf_mode mode)
{
    if (mode == conf_mode::per_dir)
        return conf_load_per_dir(dir);

    // The new lists are built apart from the old ones, which come back when a
    // reload cannot read the file: a server that protected paths goes on
    // protecting them.
    conf_lists old{};
    // old starts out empty, so this swap leaves the server with empty lists for conf_read to fill.
    swap_conf_lists(&old);
    char *joined = nullptr;
    const char *name = server->config_file;
    if (!name)
        name = joined = checked_asprintf("%s/%s", dir, "httpd.conf");
    FILE *f = fopen(name, "r");
    if (!f) {
        if (mode == conf_mode::initial && server->config_file)
            msg_fatal_errno("%s", name);
        // The error of the first open is kept across the second attempt, so that a warning about
        // name reports why name itself could not be opened.
        int err = errno;
        f = fopen("httpd.conf", "r");
        errno = err;
    }
    int failed = f ? conf_read(f, dir, mode) : -1;
    // The lines read before a failure are already in the server's lists; swapping back moves them
    // into old.
    if (failed == -1 && mode == conf_mode::reload) {
        msg_warn_errno("can't reload %s", name);
        swap_conf_lists(&old);
    }
    // old now holds the set that is not in use: the former lists after a successful read, or the
    // partial new ones after a failed reload.
    free_conf_lists(&old);
    free(joined);
    return 0;
}
