// OMT channels whose set-up fails. Each channel is built in a child process
// forked from this test process, which never builds one itself, so that every
// child starts without a channel whatever ran before.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ChildProcess.h"
#include "DeviceConstants.h"
#include "PrivateLoopback.h"
#include "log/OmtChannel.h"

using namespace testsupport;

namespace {

// What a child writes to standard error.
class ErrorCapture {
public:
    ErrorCapture() {
        if (pipe(fds) != 0) fds[0] = fds[1] = -1;
    }
    ~ErrorCapture() {
        for (int fd : fds) {
            if (fd >= 0) close(fd);
        }
    }
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

    bool ok() const { return fds[0] >= 0; }
    // In the child, before anything is written.
    void redirect() {
        dup2(fds[1], STDERR_FILENO);
        closeEnd(0);
        closeEnd(1);
    }
    // In the parent once the child has ended: everything it wrote.
    std::string collect() {
        closeEnd(1);
        std::string text;
        char buffer[256];
        for (int round = 0; round < 100; ++round) {
            pollfd entry = {fds[0], POLLIN, 0};
            if (poll(&entry, 1, 1000) <= 0) break;
            ssize_t length = read(fds[0], buffer, sizeof buffer);
            if (length <= 0) break;
            text.append(buffer, static_cast<std::size_t>(length));
        }
        return text;
    }

private:
    void closeEnd(int end) {
        if (fds[end] >= 0) close(fds[end]);
        fds[end] = -1;
    }
    int fds[2] = {-1, -1};
};

std::string perrorLine(const char* message, int error) {
    return std::string(message) + ": " + std::strerror(error) + "\n";
}

// Exit codes of the children.
enum : int { kDone = 0, kSecondCallDiffered = 10, kSocketLeft = 11, kLimitNotSet = 12 };

const char kFromSecond[] = "from the second process";

// Sends from a channel that has no socket, asks for the channel again and
// sends once more: not retried, the same channel, and nothing leaves.
int sendTwice(OmtChannel* channel) {
    channel->sendData(kFromSecond, sizeof kFromSecond);
    if (OmtChannel::getInstance() != channel) return kSecondCallDiffered;
    channel->sendData(kFromSecond, sizeof kFromSecond);
    return kDone;
}

TEST(OmtChannelSetup, SecondProcessCannotBindReportsAndSendsNothing) {
    UdpReceiver omt(omtPeerAddress(), kOmtPeerPort);
    ASSERT_TRUE(omt.bound());

    ChildProcess holder([](ChildProcess& self) {
        OmtChannel::getInstance()->sendData("holder", 6);
        self.ready();
        pause();  // keeps port 15001 until killed
        return kDone;
    });
    ASSERT_TRUE(holder.waitReady(5000));
    std::string received;
    sockaddr_in sender{};
    ASSERT_TRUE(omt.receive(received, sender, 2000));
    ASSERT_EQ(received, "holder");

    ErrorCapture errors;
    ASSERT_TRUE(errors.ok());
    ChildProcess second([&errors](ChildProcess&) -> int {
        errors.redirect();
        int socketsBefore = openSockets();
        OmtChannel* channel = OmtChannel::getInstance();
        // The socket that could not be bound is closed, not kept.
        if (openSockets() != socketsBefore) return kSocketLeft;
        return sendTwice(channel);
    });
    EXPECT_EQ(second.wait(), kDone);
    EXPECT_EQ(errors.collect(), perrorLine("cannot bind the omt socket \n", EADDRINUSE));
    EXPECT_FALSE(omt.receive(received, sender, 300)) << "received: " << received;
}

TEST(OmtChannelSetup, SocketCreationFailureReportsOnceAndSendsNothing) {
    UdpReceiver omt(omtPeerAddress(), kOmtPeerPort);
    ASSERT_TRUE(omt.bound());
    ErrorCapture errors;
    ASSERT_TRUE(errors.ok());
    ChildProcess child([&errors](ChildProcess&) -> int {
        errors.redirect();
        // No descriptor can be opened, so the channel gets no socket.
        rlimit saved;
        getrlimit(RLIMIT_NOFILE, &saved);
        rlimit none = {0, saved.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &none) != 0) return kLimitNotSet;
        OmtChannel* channel = OmtChannel::getInstance();
        setrlimit(RLIMIT_NOFILE, &saved);
        return sendTwice(channel);
    });
    EXPECT_EQ(child.wait(), kDone);
    EXPECT_EQ(errors.collect(), perrorLine(" cannot create eth OMT socket \n", EMFILE));
    std::string received;
    sockaddr_in sender{};
    EXPECT_FALSE(omt.receive(received, sender, 300)) << "received: " << received;
}

}  // namespace
