// A network of the test process's own for the OMT channel: the fixed ports
// 15000 and 15001 are then free whatever else runs on the machine, and
// nothing can leave it.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "util/FileDescriptor.h"

namespace testsupport {

// The OMT addresses this build was configured with.
in_addr omtLocalAddress();
in_addr omtPeerAddress();

// Moves the process into a new network namespace, brings its loopback
// interface up and puts the OMT addresses on it. false with a message on
// stderr when that is not possible.
bool enterPrivateLoopback();

// A UDP socket bound to address:port that collects datagrams.
class UdpReceiver {
public:
    UdpReceiver(in_addr address, std::uint16_t port);

    bool bound() const { return bindResult == 0; }
    // Takes the next datagram, waiting at most milliseconds; false when none came.
    bool receive(std::string& data, sockaddr_in& sender, int milliseconds);

private:
    FileDescriptor fd;
    int bindResult = -1;
};

// A receiver where the OMT channel sends to: the peer's address and port.
UdpReceiver omtPeerReceiver();

// Open socket descriptors of this process.
int openSockets();
// UDP sockets of this network namespace bound to port.
int udpSocketsBoundTo(std::uint16_t port);

}  // namespace testsupport
