// Per-applet privileges. Until the privilege file is read, the applet table's
// privilege byte decides.
#include "core/core.h"
#include "lib/runtime.h"

#include <unistd.h>

static uid_t real_uid;

void load_privilege_rules()
{
    real_uid = getuid();
}

void check_privileges(const applet_entry *row)
{
    if (real_uid == 0)
        return;
    gid_t real_gid = getgid();
    if (row->privilege == 2) {
        if (geteuid() == 0)
            return;
        msg_fatal("applet requires root privileges!");
    }
    checked_setgid(real_gid);
    checked_setuid(real_uid);
}
