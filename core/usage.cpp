// Usage texts, one per applet in table order, each ended by NUL.
#include "core/core.h"
#include "lib/runtime.h"

#include <cstring>

static constexpr char plain_usage[] =
    "[-c conffile] [-p [ip:]port] [-i] [-f] [-v[v]] [-u user[:grp]] [-r realm] [-h home] [-d/-e string]\0"
    "[OPTION]... [username] [ENV=VAR ...]\0"
    "[OPTION]\0";
static_assert(sizeof plain_usage == 146);

char *unpack_usage_texts()
{
    char *buf = static_cast<char *>(try_alloc(sizeof plain_usage));
    if (buf)
        memcpy(buf, plain_usage, sizeof plain_usage);
    return buf;
}
