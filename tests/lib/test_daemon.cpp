// daemonize in child processes: the descriptor table (/proc/self/fd) before and
// after, the process and session ids, and the working directory.
#include <gtest/gtest.h>

#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "lib/runtime.h"
#include "tests/support/child_report.h"

namespace {

// "fd:target" for every open descriptor below the report descriptor, where the
// target is "null" for /dev/null and "other" for anything else.
std::string fd_table()
{
    std::string s;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return "no /proc/self/fd";
    int own = dirfd(d);
    std::string entries[child::REPORT_FD];
    while (dirent *e = readdir(d)) {
        int fd = atoi(e->d_name);
        if (e->d_name[0] == '.' || fd == own || fd >= child::REPORT_FD)
            continue;
        char link[64], target[PATH_MAX];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof target - 1);
        target[n > 0 ? n : 0] = '\0';
        entries[fd] = std::string(target) == "/dev/null" ? "null" : "other";
    }
    closedir(d);
    for (int fd = 0; fd < child::REPORT_FD; fd++)
        if (!entries[fd].empty()) {
            // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about
            // the temporary of "text" + std::string.
            if (!s.empty())
                s += ' ';
            s += std::to_string(fd);
            s += ':';
            s += entries[fd];
        }
    return s;
}

// Opens descriptors 0 to top on something that is not /dev/null, leaving out
// those in gaps, runs daemonize and reports the tables, whether the process id
// changed, whether it leads its session, and its working directory.
child::result detach(unsigned flags, int top, std::initializer_list<int> gaps = {})
{
    return child::run([=] {
        for (int fd = 0; fd <= top; fd++) {
            int z = open("/dev/zero", O_RDONLY);
            if (z != fd) {
                dup2(z, fd);
                close(z);
            }
        }
        for (int fd : gaps)
            close(fd);
        if (top < 2)
            for (int fd = top + 1; fd <= 2; fd++)
                close(fd);
        chdir("/tmp");
        pid_t before = getpid();
        std::string table = fd_table();
        daemonize(flags);
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd))
            cwd[0] = '\0';
        child::report("before %s\nafter %s\n%s %s %s\n", table.c_str(), fd_table().c_str(),
                      getpid() == before ? "same-pid" : "new-pid",
                      getsid(0) == getpid() ? "leader" : "member", cwd);
    });
}

TEST(Daemonize, ForksAndRedirectsStandardDescriptors)
{
    child::result r = detach(0, 2);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.report,
              "before 0:other 1:other 2:other\n"
              "after 0:null 1:null 2:null\n"
              "new-pid leader /tmp\n");
}

TEST(Daemonize, ToRootDir)
{
    child::result r = detach(DETACH_TO_ROOT_DIR, 2);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.report,
              "before 0:other 1:other 2:other\n"
              "after 0:null 1:null 2:null\n"
              "new-pid leader /\n");
}

TEST(Daemonize, ClosedStandardDescriptorsAreOpenedOnNull)
{
    // /dev/null ends on 0, 1 and 2 and nothing else is closed, also with
    // DETACH_CLOSE_INHERITED: the descriptors 3 and 4 stay open.
    for (unsigned flags : {0u, DETACH_IN_PLACE, DETACH_CLOSE_INHERITED | DETACH_IN_PLACE}) {
        SCOPED_TRACE(flags);
        child::result r = detach(flags, 4, {0, 1, 2});
        EXPECT_EQ(r.status, 0);
        std::string same = flags & DETACH_IN_PLACE ? "same-pid member" : "new-pid leader";
        EXPECT_EQ(r.report, "before 3:other 4:other\n"
                            "after 0:null 1:null 2:null 3:other 4:other\n" +
                                same + " /tmp\n");
    }
}

TEST(Daemonize, InPlaceClosesTheInheritedRun)
{
    child::result r = detach(DETACH_CLOSE_INHERITED | DETACH_IN_PLACE, 5);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.report,
              "before 0:other 1:other 2:other 3:other 4:other 5:other\n"
              "after 0:other 1:other 2:other\n"
              "same-pid member /tmp\n");
}

TEST(Daemonize, InPlaceStopsAtTheFirstGap)
{
    child::result r = detach(DETACH_CLOSE_INHERITED | DETACH_IN_PLACE, 5, {4});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.report,
              "before 0:other 1:other 2:other 3:other 5:other\n"
              "after 0:other 1:other 2:other 5:other\n"
              "same-pid member /tmp\n");
}

TEST(Daemonize, WithoutCloseInheritedOnlyNullIsClosed)
{
    child::result r = detach(DETACH_IN_PLACE, 5);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.report,
              "before 0:other 1:other 2:other 3:other 4:other 5:other\n"
              "after 0:other 1:other 2:other 3:other 4:other 5:other\n"
              "same-pid member /tmp\n");
}

TEST(Daemonize, ForkingParentExitsZeroAndOutputIsWrittenOnce)
{
    child::result r = child::run([] {
        printf("pending");
        daemonize(0);
        printf("late");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "pending");
}

} // namespace
