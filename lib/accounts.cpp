// The account database, read straight from /etc/passwd and /etc/group with a
// fixed line buffer per lookup. No name-service functions are used.
#include "lib/runtime.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>

static constexpr const char *passwd_path = "/etc/passwd";
static constexpr const char *group_path = "/etc/group";
static constexpr const char *shadow_path = "/etc/shadow";

namespace {

// The member array of a group is stored in its line buffer, so the buffer is
// aligned for pointers.
struct db_line {
    alignas(char *) char text[DB_LINE_SIZE];
};

// One slot per lookup, so that the four lookups never overwrite each other.
struct db_area {
    user_entry by_user_name;
    user_entry by_user_id;
    group_entry by_group_name;
    group_entry by_group_id;
    db_line user_name_line;
    db_line user_id_line;
    db_line group_name_line;
    db_line group_id_line;
};

enum class db_read { entry, end, error };

struct shadow_entry {
    char *name;
    char *hash;
};

} // namespace

static db_area *db_storage;

static db_area *db_slots()
{
    if (!db_storage)
        db_storage = static_cast<db_area *>(checked_zalloc(sizeof *db_storage));
    return db_storage;
}

// A text field ending at the next ':', which becomes NUL.
static bool db_text_field(char **pos, char **field)
{
    char *colon = strchr(*pos, ':');
    if (!colon)
        return false;
    *colon = '\0';
    *field = *pos;
    *pos = colon + 1;
    return true;
}

// A decimal id that must be followed by ':'. Read as strtoul reads it on the
// 32-bit target also where unsigned long is wider: an id past 32 bits is all
// ones instead of wrapping to a small id, and a negated one wraps modulo 2^32.
// All ones is no account's id (setresuid and setresgid read it as "leave
// unchanged"), so a line holding it, however written, is malformed.
static bool db_id_field(char **pos, uint32_t *id)
{
    char *stop;
    errno = 0;
    unsigned long value = strtoul(*pos, &stop, 10);
    if (stop == *pos || *stop != ':')
        return false;
    bool negated = *skip_spaces(*pos) == '-';
    unsigned long magnitude = negated ? -value : value;
    if (errno != 0 || magnitude > UINT32_MAX)
        value = UINT32_MAX;
    if (static_cast<uint32_t>(value) == UINT32_MAX)
        return false;
    *stop = '\0';
    *id = static_cast<uint32_t>(value);
    *pos = stop + 1;
    return true;
}

static bool db_parse_user(char *line, void *out)
{
    user_entry e{};
    char *pos = line;
    if (!db_text_field(&pos, &e.name) || !db_text_field(&pos, &e.password) ||
        !db_id_field(&pos, &e.uid) || !db_id_field(&pos, &e.gid) ||
        !db_text_field(&pos, &e.gecos) || !db_text_field(&pos, &e.home))
        return false;
    e.shell = pos;
    *static_cast<user_entry *>(out) = e;
    return true;
}

// Splits the member list in place; returns the count, or -1 for an empty member
// or one that begins with white space.
static int db_split_members(char *list)
{
    if (*list == '\0')
        return 0;
    int count = 0;
    for (char *m = list;; count++) {
        if (*m == '\0' || *m == ',' || isspace(static_cast<unsigned char>(*m)))
            return -1;
        char *comma = strchr(m, ',');
        if (!comma)
            return count + 1;
        *comma = '\0';
        m = comma + 1;
    }
}

static bool db_parse_group(char *line, void *out)
{
    group_entry e{};
    char *pos = line;
    if (!db_text_field(&pos, &e.name) || !db_text_field(&pos, &e.password) ||
        !db_id_field(&pos, &e.gid))
        return false;
    char *list = pos;
    // The array starts after the text: after its terminating NUL, or, for an empty
    // list, right after the ':' that ended the gid.
    char *text_end = *list ? list + strlen(list) + 1 : list;
    int count = db_split_members(list);
    if (count < 0)
        return false;
    // line is the start of a pointer-aligned buffer of DB_LINE_SIZE bytes.
    size_t offset = static_cast<size_t>(text_end - line);
    offset = (offset + alignof(char *) - 1) / alignof(char *) * alignof(char *);
    size_t need = (static_cast<size_t>(count) + 1) * sizeof(char *);
    if (offset > DB_LINE_SIZE || need > DB_LINE_SIZE - offset)
        return false;
    char **members = reinterpret_cast<char **>(line + offset);
    char *m = list;
    for (int i = 0; i < count; i++) {
        members[i] = m;
        m += strlen(m) + 1;
    }
    members[count] = nullptr;
    e.members = members;
    *static_cast<group_entry *>(out) = e;
    return true;
}

// Name, then the hash up to the next ':' or the end of the line; the fields after it
// are not looked at.
static bool db_parse_shadow(char *line, void *out)
{
    shadow_entry e{};
    char *pos = line;
    if (!db_text_field(&pos, &e.name))
        return false;
    e.hash = pos;
    if (char *colon = strchr(pos, ':'))
        *colon = '\0';
    *static_cast<shadow_entry *>(out) = e;
    return true;
}

using db_parser = bool (*)(char *line, void *out);

// Skips the rest of an over-long line: every piece up to the one that ends with
// its newline.
static bool db_skip_rest(FILE *f, char *buf)
{
    for (;;) {
        if (!fgets(buf, DB_LINE_SIZE, f))
            return false;
        if (strchr(buf, '\n'))
            return true;
    }
}

static db_read db_read_entry(FILE *f, char *buf, db_parser parse, void *out)
{
    for (;;) {
        if (!fgets(buf, DB_LINE_SIZE, f))
            return feof(f) ? db_read::end : db_read::error;
        size_t len = strlen(buf);
        if (len > 0 && buf[len - 1] == '\n') {
            buf[--len] = '\0';
        } else if (len == DB_LINE_SIZE - 1) {
            if (!db_skip_rest(f, buf))
                return feof(f) ? db_read::end : db_read::error;
            continue;
        }
        if (buf[0] == '\0' || buf[0] == '#' || isspace(static_cast<unsigned char>(buf[0])))
            continue;
        if (parse(buf, out))
            return db_read::entry;
    }
}

bool read_user_entry(FILE *f, char *buf, user_entry *out)
{
    return db_read_entry(f, buf, db_parse_user, out) == db_read::entry;
}

bool read_group_entry(FILE *f, char *buf, group_entry *out)
{
    return db_read_entry(f, buf, db_parse_group, out) == db_read::entry;
}

bool read_shadow_entry(FILE *f, char *buf, char **name, char **hash)
{
    shadow_entry e;
    if (db_read_entry(f, buf, db_parse_shadow, &e) != db_read::entry)
        return false;
    *name = e.name;
    *hash = e.hash;
    return true;
}

namespace {
enum class db_key { name, id };
}

static user_entry *db_find_user(user_entry *slot, char *buf, db_key key, const char *name,
                                uint32_t id)
{
    FILE *f = fopen(passwd_path, "re");
    if (!f)
        return nullptr;
    user_entry *found = nullptr;
    while (read_user_entry(f, buf, slot)) {
        bool match = key == db_key::name ? strcmp(slot->name, name) == 0 : slot->uid == id;
        if (match) {
            found = slot;
            break;
        }
    }
    fclose(f);
    return found;
}

static group_entry *db_find_group(group_entry *slot, char *buf, db_key key, const char *name,
                                  uint32_t id)
{
    FILE *f = fopen(group_path, "re");
    if (!f)
        return nullptr;
    group_entry *found = nullptr;
    while (read_group_entry(f, buf, slot)) {
        bool match = key == db_key::name ? strcmp(slot->name, name) == 0 : slot->gid == id;
        if (match) {
            found = slot;
            break;
        }
    }
    fclose(f);
    return found;
}

user_entry *user_by_name(const char *name)
{
    db_area *a = db_slots();
    return db_find_user(&a->by_user_name, a->user_name_line.text, db_key::name, name, 0);
}

user_entry *user_by_id(uint32_t uid)
{
    db_area *a = db_slots();
    return db_find_user(&a->by_user_id, a->user_id_line.text, db_key::id, nullptr, uid);
}

group_entry *group_by_name(const char *name)
{
    db_area *a = db_slots();
    return db_find_group(&a->by_group_name, a->group_name_line.text, db_key::name, name, 0);
}

group_entry *group_by_id(uint32_t gid)
{
    db_area *a = db_slots();
    return db_find_group(&a->by_group_id, a->group_id_line.text, db_key::id, nullptr, gid);
}

static bool db_lists_user(const group_entry &g, const char *user)
{
    for (char **m = g.members; *m; m++)
        if (strcmp(*m, user) == 0)
            return true;
    return false;
}

int init_supplementary_groups(const char *user, uint32_t gid)
{
    static constexpr size_t step = 8;
    auto *list = static_cast<gid_t *>(malloc(step * sizeof(gid_t)));
    if (!list)
        return -1;
    FILE *f = fopen(group_path, "re");
    if (!f) {
        free(list);
        return -1;
    }
    list[0] = gid;
    size_t count = 1;
    db_line line;
    group_entry g;
    while (read_group_entry(f, line.text, &g)) {
        if (g.gid == gid || !db_lists_user(g, user))
            continue;
        if (count % step == 0) {
            auto *grown = static_cast<gid_t *>(realloc(list, (count + step) * sizeof(gid_t)));
            if (!grown) {
                fclose(f);
                free(list);
                return -1;
            }
            list = grown;
        }
        list[count++] = g.gid;
    }
    int rc = setgroups(count, list);
    fclose(f);
    free(list);
    return rc;
}

char *shadow_hash(const char *name, char *line)
{
    FILE *f = fopen(shadow_path, "re");
    if (!f)
        return nullptr;
    // The stream's buffer holds the hashes of the file as well: ours, and wiped.
    char stream_buffer[BUFSIZ];
    setvbuf(f, stream_buffer, _IOFBF, sizeof stream_buffer);
    char *entry_name;
    char *hash;
    char *found = nullptr;
    while (read_shadow_entry(f, line, &entry_name, &hash)) {
        if (strcmp(entry_name, name) == 0) {
            found = hash;
            break;
        }
    }
    fclose(f);
    explicit_bzero(stream_buffer, sizeof stream_buffer);
    if (!found)
        explicit_bzero(line, DB_LINE_SIZE);
    return found;
}
