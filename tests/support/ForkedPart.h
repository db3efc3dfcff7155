#pragma once
// Runs part of a test in a forked child set up differently from the test
// (another user, fewer descriptors): the child's failures fail the test.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace forked {

// Runs part in a forked child once prepare has set the child up; prepare
// returns false, having said why on stderr, when it cannot. what names the
// child's setting in the test's failure.
inline void Run(const std::function<bool()>& prepare, const std::function<void()>& part,
                const char* what) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << "fork failed";
    if (child == 0) {
        if (!prepare()) ::_exit(3);
        part();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the part run " << what << " failed (wait status " << status
        << "); its messages are above";
}

}  // namespace forked
