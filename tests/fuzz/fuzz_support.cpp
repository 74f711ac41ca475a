// The process-end guard works with the linker's --wrap: the product's calls to exit
// and _exit land in __wrap_exit and __wrap__exit, which jump back into fuzz_call
// while a call is running. Outside a call exit ends the process as usual
// (libFuzzer's own exits, the end of a replay).
#include "tests/fuzz/fuzz_support.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
[[noreturn]] void __real_exit(int status);
[[noreturn]] void __wrap_exit(int status);
[[noreturn]] void __wrap__exit(int status);
}

static jmp_buf fuzz_jump;
static bool fuzz_active;
static int fuzz_status;

static void fuzz_take_exit(int status)
{
    if (fuzz_active) {
        fuzz_active = false;
        fuzz_status = status;
        longjmp(fuzz_jump, 1);
    }
}

void __wrap_exit(int status)
{
    fuzz_take_exit(status);
    __real_exit(status);
}

// libFuzzer never calls _exit; the product calling it outside a call (from a signal
// handler that fired late, say) would end the run without a word, so it is a finding.
void __wrap__exit(int status)
{
    fuzz_take_exit(status);
    abort();
}

int fuzz_call(void (*fn)(void *), void *arg)
{
    if (setjmp(fuzz_jump) != 0)
        return fuzz_status;
    fuzz_active = true;
    fn(arg);
    fuzz_active = false;
    return -1;
}

bool fuzz_in_call()
{
    return fuzz_active;
}

std::vector<char> fuzz_text(const uint8_t *data, size_t size)
{
    std::vector<char> text(size + 1);
    if (size)
        memcpy(text.data(), data, size);
    text[size] = '\0';
    return text;
}

std::vector<std::string> fuzz_split(const uint8_t *data, size_t size, char sep)
{
    std::vector<std::string> out;
    std::string piece;
    for (size_t i = 0; i < size; i++) {
        if (static_cast<char>(data[i]) == sep) {
            out.push_back(piece);
            piece.clear();
        } else {
            piece += static_cast<char>(data[i]);
        }
    }
    if (!piece.empty())
        out.push_back(piece);
    return out;
}

static std::string fuzz_dir_to_remove;

static void fuzz_remove_dir()
{
    std::string cmd = "rm -rf '" + fuzz_dir_to_remove + "'";
    (void)!system(cmd.c_str());
}

const std::string &fuzz_scratch_dir()
{
    static std::string dir = [] {
        const char *base = getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/mb-fuzz.XXXXXX";
        if (!mkdtemp(templ.data()))
            abort();
        fuzz_dir_to_remove = templ;
        atexit(fuzz_remove_dir);
        return templ;
    }();
    return dir;
}

void fuzz_write_file(const std::string &path, const uint8_t *data, size_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        abort();
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            abort();
        done += static_cast<size_t>(n);
    }
    close(fd);
}
