// A fixture /etc for unit tests of code that reads fixed paths under /etc: a
// private directory of files that a forked child binds over /etc in a mount
// namespace of its own. The machine's /etc is never touched.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/child_report.h"

namespace nsfix {

struct etc_dir {
    std::string path;

    etc_dir()
    {
        char tmpl[] = "/tmp/mb-etc-XXXXXX";
        if (!mkdtemp(tmpl))
            abort();
        path = tmpl;
        chmod(path.c_str(), 0755);
    }
    ~etc_dir() { std::filesystem::remove_all(path); }
    etc_dir(const etc_dir &) = delete;
    etc_dir &operator=(const etc_dir &) = delete;

    // Writes name with the given content, mode and owner (mode is applied after
    // creation, so the umask does not change it). The owner is set only as root.
    void write(const std::string &name, const std::string &content, mode_t mode = 0644,
               uid_t owner = 0) const
    {
        std::string file = path + "/" + name;
        FILE *f = fopen(file.c_str(), "w");
        if (!f || fwrite(content.data(), 1, content.size(), f) != content.size() || fclose(f))
            abort();
        if (chmod(file.c_str(), mode))
            abort();
        if (geteuid() == 0 && chown(file.c_str(), owner, static_cast<gid_t>(-1)))
            abort();
    }
};

// In a forked child: a private mount namespace with dir bound over /etc. As
// root a plain mount namespace; otherwise an unprivileged user namespace, where
// the kernel allows one. Returns an error text, or null on success.
inline const char *enter(const std::string &dir)
{
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) != 0)
            return "unshare(CLONE_NEWNS) failed";
    } else if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return "not root and no unprivileged user namespaces";
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "making / private failed";
    if (mount(dir.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0)
        return "bind mount over /etc failed";
    return nullptr;
}

// Null when enter() works here, otherwise the reason it does not (for a skip).
inline std::string unavailable()
{
    etc_dir probe;
    child::result r = child::run([&] {
        if (const char *why = enter(probe.path))
            child::report("%s", why);
    });
    return r.report;
}

// Runs body in a child inside the fixture /etc.
inline child::result run(const etc_dir &etc, const std::function<void()> &body)
{
    return child::run([&] {
        if (const char *why = enter(etc.path)) {
            fprintf(stderr, "nsfix: %s: %s\n", why, strerror(errno));
            _exit(99);
        }
        body();
    });
}

} // namespace nsfix

// Skips the current test, with the reason, when fixture namespaces cannot be made.
// NSFIX_REQUIRE_ROOT also needs root itself: for tests that change ids or groups,
// or need root-owned fixture files.
#define NSFIX_REQUIRE()                                                                 \
    do {                                                                                \
        std::string why_ = nsfix::unavailable();                                        \
        if (!why_.empty())                                                              \
            GTEST_SKIP() << "fixture /etc needs a mount namespace: " << why_;           \
    } while (0)

#define NSFIX_REQUIRE_ROOT()                                                            \
    do {                                                                                \
        if (geteuid() != 0)                                                             \
            GTEST_SKIP() << "needs root: the test changes ids or needs root-owned files"; \
        NSFIX_REQUIRE();                                                                \
    } while (0)
