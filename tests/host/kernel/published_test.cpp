/*
 * Exercises windows published under a class and a title, which other processes can find and ask to
 * come forward. Publishing puts a Unix datagram socket in the runtime folder; lookups and requests
 * reach it by the same two names, and the owner polls its descriptor and counts the requests that
 * came in. A live owner keeps its name, while the socket file of a killed one is removed by a
 * lookup or replaced by the next owner. Child processes play the other side and signal once they
 * have published, so the parent never looks too early.
 */
#include "host/kernel/published.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <filesystem>

#include "tests/host/kernel/fixture.h"

namespace {

using kalvora::kernel::FindPublishedWindow;
using kalvora::kernel::PublishedWindow;
using kalvora::kernel::RequestForeground;
using kalvora::testing::Child;
using kalvora::testing::TempXdg;

constexpr char16_t kClass[] = u"VaruvAzi";
constexpr char16_t kTitle[] = u"Smartphone 2003";

// poll gives 0 when the time runs out and -1 on failure; both count as not readable.
bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
}

// Sends raw bytes to a published window's socket, as a careless or hostile peer would.
bool SendRaw(const std::string& path, const void* data, size_t size) {
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf cuts a path that does not fit and still ends it with a null, so callers must pass
    // one shorter than sun_path.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    // A datagram goes out whole or not at all. With size 0 an empty datagram is sent, and its
    // result of 0 counts as success.
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              send(fd, data, size, 0) == static_cast<ssize_t>(size);
    close(fd);
    return ok;
}

class PublishedTest : public ::testing::Test {
protected:
    TempXdg xdg_;
};

TEST_F(PublishedTest, FoundAndBroughtForwardAcrossProcesses) {
    Child owner([](Child& self) {
        auto window = PublishedWindow::Publish(kClass, kTitle);
        if (!window) return 10;
        self.Signal();
        // Report each foreground request as it comes.
        for (;;) {
            // The loop has no good end: the child runs until it is stopped, or gives up after 5 s
            // without a request.
            if (!Readable(window->fd(), 5000)) return 11;
            int n = window->TakeForegroundRequests();
            for (int i = 0; i < n; ++i)
                self.Signal('F');
        }
    });
    ASSERT_TRUE(owner.Await());
    EXPECT_TRUE(FindPublishedWindow(kClass, kTitle));
    EXPECT_FALSE(FindPublishedWindow(kClass, u"Other title"));
    EXPECT_FALSE(FindPublishedWindow(u"Other", kTitle));
    ASSERT_TRUE(RequestForeground(kClass, kTitle));
    // The first Await took the signal for publishing, so this one waits for the F that a counted
    // request sends.
    EXPECT_TRUE(owner.Await());
    EXPECT_FALSE(RequestForeground(kClass, u"Other title"));
}

TEST_F(PublishedTest, StaleSocketOfAKilledProcessIsRemovedAndReplaced) {
    Child owner([](Child& self) {
        auto window = PublishedWindow::Publish(kClass, kTitle);
        if (!window) return 10;
        self.Signal();
        self.AwaitParent();
        return 0;
    });
    ASSERT_TRUE(owner.Await());
    ASSERT_TRUE(FindPublishedWindow(kClass, kTitle));
    // A killed process runs no destructor, so its socket file stays. Wait makes sure that the
    // process is gone before the lookups.
    owner.Kill();
    owner.Wait();
    // The socket file is still there but nobody answers.
    size_t before = std::distance(std::filesystem::directory_iterator(xdg_.root() + "/run/kalvora"), {});
    EXPECT_FALSE(FindPublishedWindow(kClass, kTitle));
    EXPECT_FALSE(RequestForeground(kClass, kTitle));
    size_t after = std::distance(std::filesystem::directory_iterator(xdg_.root() + "/run/kalvora"), {});
    // Exactly one entry fewer: the lookups removed the stale socket and nothing else.
    EXPECT_EQ(after + 1, before);

    // A new instance can publish under the same name even when the stale file is still there.
    Child again([](Child& self) {
        auto window = PublishedWindow::Publish(kClass, kTitle);
        if (!window) return 10;
        self.Signal();
        self.AwaitParent();
        return 0;
    });
    ASSERT_TRUE(again.Await());
    again.Kill();
    again.Wait();
    // No lookup came in between, so Publish itself has to see that the old socket is dead and
    // replace it.
    auto replaced = PublishedWindow::Publish(kClass, kTitle);
    ASSERT_TRUE(replaced) << "errno " << replaced.error();
    EXPECT_TRUE(FindPublishedWindow(kClass, kTitle));
}

TEST_F(PublishedTest, LiveWindowIsNotTakenOverAndOwnFileIsRemovedOnClose) {
    auto first = PublishedWindow::Publish(kClass, kTitle);
    ASSERT_TRUE(first);
    auto second = PublishedWindow::Publish(kClass, kTitle);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), EADDRINUSE);
    // Copied now, because the window is about to be moved out of first.
    std::string path = first->path();
    {
        // The move hands over the socket file as well: the window is still found, and the file
        // goes when moved ends at the brace, although first lives on.
        PublishedWindow moved = std::move(*first);
        EXPECT_TRUE(FindPublishedWindow(kClass, kTitle));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(FindPublishedWindow(kClass, kTitle));
}

TEST_F(PublishedTest, GarbageIsIgnoredAndRequestsStillCount) {
    auto window = PublishedWindow::Publish(kClass, kTitle);
    ASSERT_TRUE(window);
    std::string big(4096, 'f');
    ASSERT_TRUE(SendRaw(window->path(), "garbage", 7));
    ASSERT_TRUE(SendRaw(window->path(), big.data(), big.size()));
    // As long as the accepted "foreground\n", 11 bytes, so neither the length nor the first ten
    // letters are enough.
    ASSERT_TRUE(SendRaw(window->path(), "foregroundX", 11));
    // An empty datagram reads as 0 bytes, which must not be taken for the end of the queue, as
    // valid requests follow.
    ASSERT_TRUE(SendRaw(window->path(), "", 0));
    ASSERT_TRUE(RequestForeground(kClass, kTitle));
    ASSERT_TRUE(SendRaw(window->path(), "foreground\n", 11));
    // Six messages wait and one call drains them: the one from RequestForeground and the raw
    // "foreground\n" count, the other four do not.
    EXPECT_EQ(window->TakeForegroundRequests(), 2);
    EXPECT_EQ(window->TakeForegroundRequests(), 0);  // never blocks when nothing waits
}

TEST_F(PublishedTest, RequestsOfAnotherUserAreDropped) {
    KALVORA_REQUIRE(geteuid() == 0, "needs root to send as another user");
    auto window = PublishedWindow::Publish(kClass, kTitle);
    ASSERT_TRUE(window);
    // The folder is private; open the way for the other user only to show that the
    // credentials check holds on its own.
    for (const char* dir : {"", "/run", "/run/kalvora"})
        chmod((xdg_.root() + dir).c_str(), 0711);
    // Connecting to a Unix socket needs write permission on its file.
    chmod(window->path().c_str(), 0666);
    std::string path = window->path();
    Child stranger([path](Child&) {
        // The group goes first, since after setuid the process no longer has the right to change
        // it.
        if (setgid(65534) != 0 || setuid(65534) != 0) return 10;
        return SendRaw(path, "foreground", 10) ? 0 : 11;
    });
    EXPECT_EQ(stranger.Wait(), 0);
    // Proves that the message arrived, so the count of 0 means it was dropped and not merely late.
    ASSERT_TRUE(Readable(window->fd(), 1000));
    EXPECT_EQ(window->TakeForegroundRequests(), 0);
}

TEST_F(PublishedTest, LongNamesAndLongRuntimeFolders) {
    // Long titles are hashed into a socket name; a long runtime folder still works.
    std::string deep = xdg_.root() + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
    // The two levels add 122 characters to the root, more than the 108 bytes that sun_path holds
    // on Linux.
    std::filesystem::create_directories(deep);
    setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
    std::u16string title(500, u'\u0161');
    auto window = PublishedWindow::Publish(kClass, title);
    ASSERT_TRUE(window) << "errno " << window.error();
    EXPECT_TRUE(FindPublishedWindow(kClass, title));
    // One character more at the end must still lead to another socket.
    EXPECT_FALSE(FindPublishedWindow(kClass, title + u"x"));
    ASSERT_TRUE(RequestForeground(kClass, title));
    EXPECT_EQ(window->TakeForegroundRequests(), 1);
}

}  // namespace
