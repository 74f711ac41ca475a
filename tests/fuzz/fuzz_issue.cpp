// The issue-file printer over any file: every byte of the file reaches standard
// output or is an escape, and the output ends flushed (the login program starts
// right after it). The first input byte picks whether a line name is given.
#include "login/login.h"
#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const std::string file = fuzz_scratch_dir() + "/issue";
    fuzz_write_file(file, data + 1, size - 1);
    static int output = memfd_create("issue", MFD_CLOEXEC);
    static int saved = dup(1);
    if (output < 0 || saved < 0 || ftruncate(output, 0) != 0 || lseek(output, 0, SEEK_SET) != 0)
        abort();
    fflush(stdout);
    dup2(output, 1);
    print_issue(file.c_str(), data[0] & 1 ? "pts/7" : nullptr);
    // Nothing may stay in the buffer.
    if (__fpending(stdout) != 0)
        abort();
    dup2(saved, 1);
    // Every plain byte is written once, a line feed as two: the output is at least
    // that long (escapes add what they expand to).
    size_t plain = 2;
    for (size_t i = 1; i < size; i++) {
        if (data[i] == '%' || data[i] == '\\') {
            i++;
            continue;
        }
        plain += data[i] == '\n' ? 2 : 1;
    }
    if (static_cast<size_t>(lseek(output, 0, SEEK_END)) < plain)
        abort();
    return 0;
}
