// A compiled CGI script for the tests: reads its whole input and answers with what it
// saw, one item per line: its arguments, working directory, environment in order,
// and the input's length and FNV-1a hash.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    uint64_t total = 0;
    unsigned char buf[65536];
    ssize_t n;
    while ((n = read(0, buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; i++) {
            hash ^= buf[i];
            hash *= 0x100000001b3ull;
        }
        total += static_cast<uint64_t>(n);
    }
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        strcpy(cwd, "?");
    printf("Content-type: text/plain\r\n\r\n");
    printf("argc=%d\n", argc);
    for (int i = 0; i < argc; i++)
        printf("argv=%s\n", argv[i]);
    printf("cwd=%s\n", cwd);
    for (char **e = environ; *e; e++)
        printf("env=%s\n", *e);
    printf("input=%" PRIu64 " %016" PRIx64 "\n", total, hash);
    return 0;
}
