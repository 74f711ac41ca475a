// user[:group] texts turned into numeric ids through the account database.
#include "lib/runtime.h"

#include <cerrno>
#include <cstring>

int resolve_user_group(const char *text, bool allow_numeric, user_group_ids *ids)
{
    // Longer than any account name. A user part that does not fit is refused
    // rather than cut: a cut text of digits could read as another id.
    char user[DB_LINE_SIZE];
    const char *colon = strchr(text, ':');
    const char *group = nullptr;
    size_t user_len = strlen(text);
    if (colon) {
        user_len = static_cast<size_t>(colon - text);
        group = colon + 1;
    }
    if (user_len >= sizeof user)
        return 0;
    copy_bounded(user, text, user_len + 1);

    user_group_ids found{};
    bool numeric_user = false;
    if (allow_numeric) {
        uint32_t uid = strict_strtoul(user, nullptr, 10);
        if (errno == 0) {
            const user_entry *u = user_by_id(uid);
            found.uid = uid;
            found.gid = u ? u->gid : uid;
            numeric_user = true;
        }
    }
    if (!numeric_user) {
        const user_entry *u = user_by_name(user);
        if (!u)
            return 0;
        found.uid = u->uid;
        found.gid = u->gid;
    }
    if (group) {
        uint32_t gid = 0;
        bool numeric_group = false;
        if (allow_numeric) {
            gid = strict_strtoul(group, nullptr, 10);
            numeric_group = errno == 0;
        }
        if (!numeric_group) {
            const group_entry *g = group_by_name(group);
            if (!g)
                return 0;
            gid = g->gid;
        }
        found.gid = gid;
    }
    *ids = found;
    return 1;
}
