// A login shell for the tests: prints what it was started with, one item per line
// between "probe-start" and "probe-end", and exits: its arguments, working
// directory, real/effective/saved ids, supplementary groups, the owner and mode of
// the terminal on descriptor 0, and the whole environment in order.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern char **environ;

int main(int argc, char **argv)
{
    printf("probe-start\n");
    for (int i = 0; i < argc; i++)
        printf("argv=%s\n", argv[i]);
    char cwd[4096];
    printf("cwd=%s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    getresuid(&ru, &eu, &su);
    getresgid(&rg, &eg, &sg);
    printf("uid=%u/%u/%u\n", ru, eu, su);
    printf("gid=%u/%u/%u\n", rg, eg, sg);
    int n = getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<size_t>(n > 0 ? n : 0));
    n = getgroups(n, groups.data());
    groups.resize(static_cast<size_t>(n > 0 ? n : 0));
    std::sort(groups.begin(), groups.end());
    printf("groups=");
    for (size_t i = 0; i < groups.size(); i++)
        printf("%s%u", i ? "," : "", groups[i]);
    printf("\n");
    struct stat st;
    if (fstat(0, &st) == 0)
        printf("tty=%u:%u:%04o\n", st.st_uid, st.st_gid, st.st_mode & 07777);
    else
        printf("tty=?\n");
    for (char **e = environ; *e; e++)
        printf("env=%s\n", *e);
    printf("probe-end\n");
    return 0;
}
