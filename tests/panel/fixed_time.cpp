// A clock the tests set: replaces the C library's time() in the test program while
// a fixed time is set, so clock and status drawings do not depend on the real time.
#include "tests/panel/fixed_time.h"

#include <dlfcn.h>

static bool fixed_active;
static time_t fixed_value;

extern "C" time_t fixed_time(time_t *out) __asm__("time");
extern "C" time_t fixed_time64(time_t *out) __asm__("__time64");

static time_t fixed_now(time_t *out, const char *real_name)
{
    time_t now;
    if (fixed_active) {
        now = fixed_value;
    } else {
        auto real = reinterpret_cast<time_t (*)(time_t *)>(dlsym(RTLD_NEXT, real_name));
        now = real(nullptr);
    }
    if (out)
        *out = now;
    return now;
}

extern "C" time_t fixed_time(time_t *out) { return fixed_now(out, "time"); }
extern "C" time_t fixed_time64(time_t *out) { return fixed_now(out, "__time64"); }

void fixed_time_set(time_t t)
{
    fixed_value = t;
    fixed_active = true;
}

void fixed_time_clear() { fixed_active = false; }
