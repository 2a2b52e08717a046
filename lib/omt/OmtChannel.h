// The device's datagram link to the operation and maintenance terminal (OMT):
// one UDP socket bound to port 15001 on the device's OMT address, sending to
// port 15000 on the OMT. The two addresses are build settings
// (OMT_LOCAL_ADDRESS, OMT_PEER_ADDRESS).
// getInstance and sendData are the device's contract with its other programs: keep them.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "util/FileDescriptor.h"

class OmtChannel {
public:
    // The process's channel, built on the first call, which must come before
    // other threads use it. Never null: a channel whose socket could not be
    // created or bound is returned as well (the reason went to stderr) and
    // sends nothing; set-up is not retried.
    static OmtChannel* getInstance();

    // Sends data as one datagram to the OMT; the outcome is not reported.
    // Safe from several threads.
    void sendData(const void* data, std::uint32_t length);

    OmtChannel(const OmtChannel&) = delete;
    OmtChannel& operator=(const OmtChannel&) = delete;

private:
    OmtChannel();
    // The process's channel lives until the process ends.
    ~OmtChannel() = default;

    sockaddr_in peerAddress{};
    sockaddr_in localAddress{};
    FileDescriptor socketDescriptor;
    // Made last, only when the socket is bound and the peer address set: a
    // channel without it never sends.
    std::unique_ptr<std::mutex> sendLock;

    static OmtChannel* instance;
};
