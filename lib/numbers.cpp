// Numeric arguments: the strict converter that reports through errno, and the
// range parsers that end the process on a bad number.
#include "lib/runtime.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

static constexpr uint32_t all_ones = UINT32_MAX;

uint32_t strict_strtoul(const char *text, char **end, int base)
{
    if (!isalnum(static_cast<unsigned char>(text[0]))) {
        errno = ERANGE;
        return all_ones;
    }
    errno = 0;
    char *stop;
    unsigned long value = strtoul(text, &stop, base);
    // Where unsigned long is wider than 32 bits, a value past 32 bits overflows
    // here as it does in strtoul on the 32-bit target.
    if (errno == 0 && value > all_ones) {
        errno = ERANGE;
        value = all_ones;
    }
    if (end)
        *end = stop;
    if (*stop == '\0')
        return static_cast<uint32_t>(value);
    if (isalnum(static_cast<unsigned char>(*stop)) || errno != 0) {
        errno = ERANGE;
        return all_ones;
    }
    errno = EINVAL;
    return static_cast<uint32_t>(value);
}

uint32_t parse_unsigned_range(const char *text, uint32_t min, uint32_t max)
{
    if (text[0] != '+' && text[0] != '-' && !isspace(static_cast<unsigned char>(text[0]))) {
        int saved = errno;
        errno = 0;
        char *stop;
        unsigned long value = strtoul(text, &stop, 10);
        // Past 32 bits is an overflow on every platform, as on the 32-bit target.
        bool overflow = errno != 0 || value > all_ones;
        if (!overflow && stop != text) {
            errno = saved;
            if (*stop == '\0') {
                if (value < min || value > max)
                    msg_fatal("number %s is not in %llu..%llu range", text,
                              static_cast<unsigned long long>(min),
                              static_cast<unsigned long long>(max));
                return static_cast<uint32_t>(value);
            }
        }
    }
    msg_fatal("invalid number '%s'", text);
}

uint16_t parse_port(const char *text)
{
    return static_cast<uint16_t>(parse_unsigned_range(text, 0, 65535));
}
