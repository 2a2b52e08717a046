// OMT channels whose set-up fails. Each channel is built in a child process
// forked from this test process, which never builds one itself, so that every
// child starts without a channel whatever ran before.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ChildProcess.h"
#include "DeviceConstants.h"
#include "PrivateLoopback.h"
#include "Process.h"
#include "omt/OmtChannel.h"

using namespace testsupport;

namespace {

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
    UdpReceiver omt = omtPeerReceiver();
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

    ProcessResult second = runInChild([]() -> int {
        int socketsBefore = openSockets();
        OmtChannel* channel = OmtChannel::getInstance();
        // The socket that could not be bound is closed, not kept.
        if (openSockets() != socketsBefore) return kSocketLeft;
        return sendTwice(channel);
    });
    EXPECT_EQ(second.exitStatus, kDone);
    EXPECT_EQ(second.errors, perrorLine("cannot bind the omt socket \n", EADDRINUSE));
    EXPECT_FALSE(omt.receive(received, sender, 300)) << "received: " << received;
}

TEST(OmtChannelSetup, SocketCreationFailureReportsOnceAndSendsNothing) {
    UdpReceiver omt = omtPeerReceiver();
    ASSERT_TRUE(omt.bound());
    ProcessResult child = runInChild([]() -> int {
        // No descriptor can be opened, so the channel gets no socket.
        rlimit saved;
        getrlimit(RLIMIT_NOFILE, &saved);
        rlimit none = {0, saved.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &none) != 0) return kLimitNotSet;
        OmtChannel* channel = OmtChannel::getInstance();
        setrlimit(RLIMIT_NOFILE, &saved);
        return sendTwice(channel);
    });
    EXPECT_EQ(child.exitStatus, kDone);
    EXPECT_EQ(child.errors, perrorLine(" cannot create eth OMT socket \n", EMFILE));
    std::string received;
    sockaddr_in sender{};
    EXPECT_FALSE(omt.receive(received, sender, 300)) << "received: " << received;
}

}  // namespace
