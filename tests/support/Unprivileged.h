#pragma once
// Runs part of a test as an ordinary user, so that file permissions bind it.
//
// CI runs the suites as root, whom no permission stops. There the part runs
// in a forked child that drops its supplementary groups, its group and its
// user to "nobody" (as setpriv --reuid --regid --clear-groups does) before it
// starts; its failures are reported by the child and fail the test. As an
// ordinary user the part simply runs in place. The files the part touches
// must be reachable by that user: OpenToEveryone makes a test's folder so.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "ForkedPart.h"

namespace unprivileged {

// The user and group the part runs as under root.
inline uid_t User() {
    const passwd* pw = ::getpwnam("nobody");
    return pw ? pw->pw_uid : 65534;
}
inline gid_t Group() {
    const passwd* pw = ::getpwnam("nobody");
    return pw ? pw->pw_gid : 65534;
}

// Lets every user into folder (and list it), as a test's temporary folder,
// made private by mkdtemp, must be for the part run as another user.
inline void OpenToEveryone(const std::string& folder) { ::chmod(folder.c_str(), 0755); }

inline void Run(const std::function<void()>& part) {
    if (::geteuid() != 0) {
        part();
        return;
    }
    forked::Run(
        [] {
            const gid_t gid = Group();
            const uid_t uid = User();
            if (::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 &&
                ::setresuid(uid, uid, uid) == 0)
                return true;
            std::fprintf(stderr, "cannot become the unprivileged user %u\n", unsigned(uid));
            return false;
        },
        part, "as the unprivileged user");
}

}  // namespace unprivileged
