// lighttpd as the device runs it (with the project's snippet for export.cgi),
// started for the benchmark on a free loopback port, and curl as its client.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace bench {

class Lighttpd {
public:
    // Serves root (export.cgi in root/cgi-bin) with the snippet included.
    // ok() tells whether it accepts connections.
    Lighttpd(const std::string& root, const std::string& snippet);
    ~Lighttpd();
    Lighttpd(const Lighttpd&) = delete;
    Lighttpd& operator=(const Lighttpd&) = delete;
    bool ok() const { return accepting; }
    std::string url(const std::string& path) const;

private:
    pid_t server = -1;
    int port = 0;
    bool accepting = false;
};

struct Transfer {
    double firstByteSeconds = 0;  // curl's time_starttransfer
    double totalSeconds = 0;      // curl's time_total
    std::uint64_t bytes = 0;      // body bytes received
    int httpStatus = 0;
};

// GET with curl, the body thrown away. false when curl failed.
bool curlDownload(const std::string& url, Transfer& transfer);

}  // namespace bench
