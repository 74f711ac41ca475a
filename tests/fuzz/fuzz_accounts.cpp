// passwd, group and shadow files through the real line reader: the first input byte
// picks the format, the rest is the file. Every entry read must keep its texts and its
// member array inside the line buffer, with members as the format allows them.
#include "lib/runtime.h"
#include "tests/fuzz/fuzz_support.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

struct alignas(char *) line_buffer {
    char text[DB_LINE_SIZE];
};

} // namespace

static void check_text(const line_buffer &b, const char *text, bool colon_allowed)
{
    if (text < b.text || text >= b.text + DB_LINE_SIZE)
        abort();
    size_t len = strnlen(text, static_cast<size_t>(b.text + DB_LINE_SIZE - text));
    if (text + len >= b.text + DB_LINE_SIZE)
        abort();
    if (!colon_allowed && memchr(text, ':', len))
        abort();
}

static void read_users(FILE *f)
{
    line_buffer b;
    user_entry e;
    while (read_user_entry(f, b.text, &e)) {
        for (const char *t : {e.name, e.password, e.gecos, e.home})
            check_text(b, t, false);
        check_text(b, e.shell, true);
    }
}

static void read_groups(FILE *f)
{
    line_buffer b;
    group_entry e;
    while (read_group_entry(f, b.text, &e)) {
        check_text(b, e.name, false);
        check_text(b, e.password, false);
        auto *members = reinterpret_cast<char *>(e.members);
        if (members < b.text || reinterpret_cast<uintptr_t>(members) % alignof(char *) != 0)
            abort();
        char **m = e.members;
        for (;; m++) {
            if (reinterpret_cast<char *>(m + 1) > b.text + DB_LINE_SIZE)
                abort();
            if (!*m)
                break;
            // The list is the rest of the line: a member may hold a ':'.
            check_text(b, *m, true);
            if ((*m)[0] == '\0' || strchr(*m, ',') || isspace(static_cast<unsigned char>((*m)[0])))
                abort();
            // A member's text lies before the array, never on it.
            if (*m + strlen(*m) >= members)
                abort();
        }
    }
}

static void read_shadow(FILE *f)
{
    line_buffer b;
    char *name;
    char *hash;
    while (read_shadow_entry(f, b.text, &name, &hash)) {
        check_text(b, name, false);
        check_text(b, hash, false);
        if (hash <= name)
            abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<char> text(data + 1, data + size);
    FILE *f = fmemopen(text.empty() ? nullptr : text.data(), text.size(), "r");
    if (!f)
        return 0;
    switch (data[0] % 3) {
    case 0:
        read_users(f);
        break;
    case 1:
        read_groups(f);
        break;
    default:
        read_shadow(f);
        break;
    }
    fclose(f);
    return 0;
}
