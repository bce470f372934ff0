// The descriptor owner: exactly one owner closes, a move hands the descriptor on, Reset closes the
// old one, Release gives it up open.
#include "host/kernel/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using kalvora::kernel::UniqueFd;

bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read = fds[0];
        write = fds[1];
    }
};

TEST(UniqueFd, TheLastOwnerCloses) {
    Pipe p;
    {
        UniqueFd a(p.read);
        UniqueFd b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.Get(), p.read);
        UniqueFd c;
        c = std::move(b);
        EXPECT_TRUE(IsOpen(p.read));
    }
    EXPECT_FALSE(IsOpen(p.read));
    ::close(p.write);
}

TEST(UniqueFd, MoveAssignmentClosesTheDescriptorItReplaces) {
    Pipe p;
    UniqueFd a(p.read), b(p.write);
    a = std::move(b);
    EXPECT_FALSE(IsOpen(p.read));
    EXPECT_EQ(a.Get(), p.write);
}

TEST(UniqueFd, ResetReleaseAndClose) {
    Pipe p;
    UniqueFd a(p.read);
    a.Reset(p.write);
    EXPECT_FALSE(IsOpen(p.read));
    EXPECT_EQ(a.Release(), p.write);
    EXPECT_FALSE(a);
    EXPECT_TRUE(IsOpen(p.write));
    UniqueFd b(p.write);
    EXPECT_EQ(b.Close(), 0);
    EXPECT_FALSE(IsOpen(p.write));
    EXPECT_EQ(b.Close(), 0);  // nothing held: nothing to close
}

}  // namespace
