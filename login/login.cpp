// The login applet.
#include "core/core.h"
#include "lib/runtime.h"

int login_run(int, char **)
{
    msg_warn("this applet is not built yet");
    return 1;
}
