// Process entry of multibin: picks the applet from the invoked name.
#include "core/core.h"
#include "lib/runtime.h"

#include <clocale>
#include <unistd.h>

int main(int, char **argv)
{
    // A program may be started with an empty argument vector; it names no applet.
    const char *name = argv[0] ? argv[0] : "";
    if (name[0] == '-')
        name++;
    current_applet = base_name(name);
    load_privilege_rules();
    if (getpid() != 1)
        setlocale(LC_ALL, "");
    if (argv[0])
        run_applet_by_name(current_applet, argv);
    msg_fatal("applet not found");
}
