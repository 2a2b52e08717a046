/*
 * Opens one bound UDP socket per process on first use and sends datagrams through it, one sender
 * at a time. The constructor goes through socket, bind and peer address in turn and stops at the
 * first failure. sendData judges the whole set-up by the mutex pointer alone.
 */
#include "omt/OmtChannel.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>

#include "DeviceConstants.h"

// Set by the build for the installation (cmake -DOMT_LOCAL_ADDRESS=...
// -DOMT_PEER_ADDRESS=...), checked there to be dotted quads.
#if !defined(OMT_LOCAL_ADDRESS) || !defined(OMT_PEER_ADDRESS)
#error "OMT_LOCAL_ADDRESS and OMT_PEER_ADDRESS come from the build"
#endif

OmtChannel* OmtChannel::instance = nullptr;

namespace {

// inet_addr and htons both deliver network byte order, which sockaddr_in requires.
sockaddr_in ipv4Address(const char* dottedQuad, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr(dottedQuad);
    address.sin_port = htons(port);
    return address;
}

}  // namespace

OmtChannel* OmtChannel::getInstance() {
    if (instance == nullptr) instance = new OmtChannel();
    return instance;
}

OmtChannel::OmtChannel() {
    socketDescriptor.reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socketDescriptor.valid()) {
        std::perror(" cannot create eth OMT socket \n");
        return;
    }
    localAddress = ipv4Address(OMT_LOCAL_ADDRESS, kOmtLocalPort);
    if (bind(socketDescriptor.get(), reinterpret_cast<const sockaddr*>(&localAddress),
             sizeof localAddress) != 0) {
        std::perror("cannot bind the omt socket \n");
        // Gives the port-less socket back at once, since this channel will never use it.
        socketDescriptor.reset();
        return;
    }
    peerAddress = ipv4Address(OMT_PEER_ADDRESS, kOmtPeerPort);
    sendLock = std::make_unique<std::mutex>();
}

void OmtChannel::sendData(const void* data, std::uint32_t length) {
    // Null after either early return of the constructor, so sendto never gets an invalid
    // descriptor.
    if (!sendLock) return;
    std::lock_guard<std::mutex> hold(*sendLock);
    // A datagram that cannot be sent is dropped; nobody waits for the OMT.
    sendto(socketDescriptor.get(), data, length, 0, reinterpret_cast<const sockaddr*>(&peerAddress),
           sizeof peerAddress);
}
