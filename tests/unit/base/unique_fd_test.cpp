#include "base/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace quorvane {
namespace {

bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// A descriptor the test owns and can tell apart from any other: the read end of a fresh pipe, the write
// end closed at once.
int fresh_fd() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[1]);
    return ends[0];
}

TEST(UniqueFd, ClosesOnceWhateverTheOwnerGoesThrough) {
    const int first = fresh_fd();
    {
        base::UniqueFd owner(first);
        // A move leaves the source empty, so its destruction cannot close the descriptor under the new
        // owner (which a second close of the same number would do to whatever reuses it).
        base::UniqueFd moved(std::move(owner));
        EXPECT_FALSE(owner);
        EXPECT_EQ(owner.get(), -1);
        { base::UniqueFd gone(std::move(owner)); }
        EXPECT_TRUE(is_open(first));

        // Taking another descriptor closes the one held so far.
        const int second = fresh_fd();
        moved.reset(second);
        EXPECT_FALSE(is_open(first));
        EXPECT_EQ(moved.get(), second);

        // Move assignment closes the target's own descriptor and takes the source's.
        base::UniqueFd other(fresh_fd());
        const int third = other.get();
        moved = std::move(other);
        EXPECT_FALSE(is_open(second));
        EXPECT_EQ(moved.get(), third);

        // An explicit close empties the owner: its destruction closes nothing more.
        const int spare = fresh_fd();
        EXPECT_EQ(moved.close(), 0);
        EXPECT_FALSE(moved);
        EXPECT_FALSE(is_open(third));
        // A descriptor opened meanwhile may get the closed number; the owner must leave it alone.
        ASSERT_EQ(::dup2(spare, third), third);
        ::close(spare);
        moved.reset();
        EXPECT_TRUE(is_open(third));
        ::close(third);
    }

    // Released, the descriptor is the caller's: the owner does not close it.
    const int kept = fresh_fd();
    { EXPECT_EQ(base::UniqueFd(kept).release(), kept); }
    EXPECT_TRUE(is_open(kept));
    ::close(kept);
}

} // namespace
} // namespace quorvane
