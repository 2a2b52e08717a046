// The process's OMT channel against a real UDP receiver in a network of the
// test's own (see PrivateLoopback.h).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Descriptors.h"
#include "DeviceConstants.h"
#include "DeviceSandbox.h"
#include "PrivateLoopback.h"
#include "omt/OmtChannel.h"

using namespace testsupport;

namespace {

struct Payload {
    const char* what;
    std::string bytes;
};

std::string everyByteValue() {
    std::string bytes;
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
    return bytes;
}

TEST(OmtChannel, DatagramsArriveUnchangedFromPort15001) {
    UdpReceiver omt = omtPeerReceiver();
    ASSERT_TRUE(omt.bound());
    const Payload payloads[] = {
        {"zero bytes", ""},
        {"one byte", "x"},
        {"every byte value, zeros included", everyByteValue()},
        {"one Ethernet frame", randomBytes(1472, 1)},
        {"the largest IPv4 datagram", randomBytes(65507, 2)},
    };
    OmtChannel* channel = OmtChannel::getInstance();
    for (const Payload& payload : payloads) {
        SCOPED_TRACE(payload.what);
        channel->sendData(payload.bytes.data(), static_cast<std::uint32_t>(payload.bytes.size()));
        std::string received = "not received";
        sockaddr_in sender{};
        ASSERT_TRUE(omt.receive(received, sender, 2000));
        EXPECT_EQ(received.size(), payload.bytes.size());
        EXPECT_TRUE(received == payload.bytes) << "the bytes differ";
        EXPECT_EQ(sender.sin_addr.s_addr, omtLocalAddress().s_addr);
        // The port in network byte order on the wire: 15001 is 3A 99.
        unsigned char port[2];
        std::memcpy(port, &sender.sin_port, sizeof port);
        EXPECT_EQ(port[0], 0x3A);
        EXPECT_EQ(port[1], 0x99);
    }
    std::string extra;
    sockaddr_in sender{};
    EXPECT_FALSE(omt.receive(extra, sender, 100)) << "one datagram per sendData";
}

TEST(OmtChannel, AllCallsShareOneChannelAndOneSocket) {
    OmtChannel* first = OmtChannel::getInstance();
    ASSERT_NE(first, nullptr);
    int sockets = openSockets();
    ASSERT_GT(sockets, 0);
    for (int call = 0; call < 3; ++call) EXPECT_EQ(OmtChannel::getInstance(), first);
    EXPECT_EQ(openSockets(), sockets);
    EXPECT_EQ(udpSocketsBoundTo(kOmtLocalPort), 1);
}

// The channel's socket lives as long as the process: a device program that
// starts another one must not hand it port 15001.
TEST(OmtChannel, SocketIsNotHandedToProgramsTheProcessStarts) {
    ASSERT_NE(OmtChannel::getInstance(), nullptr);
    ASSERT_EQ(udpSocketsBoundTo(kOmtLocalPort), 1);
    EXPECT_EQ(inheritedDescriptors("socket:"), std::vector<std::string>{});
}

}  // namespace
