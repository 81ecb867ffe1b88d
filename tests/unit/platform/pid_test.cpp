/*
 * Checks who owns a process descriptor held by platform::Pid, using one for the test process
 * itself: a move hands over id and descriptor, and resetting the new holder closes it.
 */
#include "platform/pid.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorvane {
namespace {

bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(Pid, MovingLeavesTheSourceEmptyAndKeepsTheDescriptorOpen) {
    const int raw = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
    if (raw < 0)
        GTEST_SKIP() << "this kernel has no process descriptors";
    platform::Pid process(::getpid(), base::UniqueFd(raw));
    ASSERT_TRUE(process);
    platform::Pid moved(std::move(process));
    EXPECT_FALSE(process);
    EXPECT_EQ(process.id(), -1);
    EXPECT_EQ(process.pidfd(), -1);
    EXPECT_EQ(moved.id(), ::getpid());
    EXPECT_EQ(moved.pidfd(), raw);
    // Assigning over the emptied source must not close the descriptor it gave away.
    process = platform::Pid();
    EXPECT_TRUE(is_open(raw));
    moved.reset();
    EXPECT_FALSE(is_open(raw));
}

} // namespace
} // namespace quorvane
