/*
 * Puts the test process in a network namespace whose loopback interface carries the two OMT
 * addresses, and gives the tests a receiver at the peer's end and counts of sockets. The global
 * environment at the end makes the move before the first test, and sockets have to be created
 * after it, because a socket stays in the namespace it was created in. The counting functions read
 * the process's descriptors and the kernel's UDP table, so they need no help from the channel.
 */
#include "PrivateLoopback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "Descriptors.h"
#include "DeviceConstants.h"
#include "Process.h"
#include "util/FileDescriptor.h"

namespace testsupport {

namespace {

in_addr addressOf(const char* dotted) {
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    return address;
}

bool isLoopback(in_addr address) { return (ntohl(address.s_addr) >> 24) == 127; }

bool setLoopbackUp(int control) {
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // Setting flags replaces the whole set, so the present ones are read first and kept.
    if (ioctl(control, SIOCGIFFLAGS, &request) != 0) return false;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    return ioctl(control, SIOCSIFFLAGS, &request) == 0;
}

// An address outside 127.0.0.0/8 goes on a loopback alias (lo:1, lo:2).
bool addLoopbackAlias(int control, const char* label, in_addr address) {
    ifreq request{};
    std::strncpy(request.ifr_name, label, IFNAMSIZ - 1);
    sockaddr_in* place = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
    place->sin_family = AF_INET;
    place->sin_addr = address;
    return ioctl(control, SIOCSIFADDR, &request) == 0;
}

}  // namespace

in_addr omtLocalAddress() { return addressOf(OMT_LOCAL_ADDRESS); }
in_addr omtPeerAddress() { return addressOf(OMT_PEER_ADDRESS); }

bool enterPrivateLoopback() {
    if (unshare(CLONE_NEWNET) != 0) {
        std::perror("unshare(CLONE_NEWNET)");
        return false;
    }
    // Opened after unshare, since the ioctls act on the interfaces of the socket's own namespace.
    FileDescriptor control(socket(AF_INET, SOCK_DGRAM, 0));
    if (control.get() < 0 || !setLoopbackUp(control.get())) {
        std::perror("bringing lo up");
        return false;
    }
    const struct {
        const char* label;
        in_addr address;
    } aliases[] = {{"lo:1", omtLocalAddress()}, {"lo:2", omtPeerAddress()}};
    for (const auto& alias : aliases) {
        if (isLoopback(alias.address)) continue;
        // If both addresses are the same, lo:1 already carries the peer's.
        if (&alias != &aliases[0] && alias.address.s_addr == aliases[0].address.s_addr) continue;
        if (!addLoopbackAlias(control.get(), alias.label, alias.address)) {
            std::perror(alias.label);
            return false;
        }
    }
    return true;
}

UdpReceiver::UdpReceiver(in_addr address, std::uint16_t port)
    : fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    // bindResult is still -1 here, so bound() reports false.
    if (!fd.valid()) return;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = address;
    local.sin_port = htons(port);
    bindResult = bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local);
}

bool UdpReceiver::receive(std::string& data, sockaddr_in& sender, int milliseconds) {
    if (!testsupport::waitReadable(fd.get(), milliseconds)) return false;
    std::vector<char> buffer(65536);
    socklen_t senderLength = sizeof sender;
    // MSG_DONTWAIT because Linux may report a socket readable and then drop the datagram for a bad
    // checksum; a blocking read could outlast the time limit.
    ssize_t length = recvfrom(fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                              reinterpret_cast<sockaddr*>(&sender), &senderLength);
    // Length 0 is an empty datagram and counts as received; on failure data keeps its old content.
    if (length < 0) return false;
    data.assign(buffer.data(), static_cast<std::size_t>(length));
    return true;
}

UdpReceiver omtPeerReceiver() { return UdpReceiver(omtPeerAddress(), kOmtPeerPort); }

int openSockets() {
    int count = 0;
    for (const OpenDescriptor& descriptor : openDescriptors()) {
        if (descriptor.target.rfind("socket:", 0) == 0) ++count;
    }
    return count;
}

int udpSocketsBoundTo(std::uint16_t port) {
    // Lines read "sl: ADDRESS:PORT REMOTE:PORT ...", the port in hex.
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);  // heading
    char wanted[8];
    // Port 15001 gives ":3A99", in capitals as the kernel prints it.
    std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        if (local.size() >= 5 && local.compare(local.size() - 5, 5, wanted) == 0) ++count;
    }
    return count;
}

}  // namespace testsupport

namespace {

// Every OMT test program runs in a network of its own, set up before any test.
class PrivateLoopbackEnvironment : public ::testing::Environment {
public:
    // A fatal failure here keeps googletest from running the tests, so none runs on the machine's
    // own network.
    void SetUp() override { ASSERT_TRUE(testsupport::enterPrivateLoopback()); }
};

// Registered during static initialisation, ahead of RUN_ALL_TESTS; googletest owns and deletes the
// object.
[[maybe_unused]] ::testing::Environment* const privateLoopback =
    ::testing::AddGlobalTestEnvironment(new PrivateLoopbackEnvironment);

}  // namespace
