/*
 * Runs a lighttpd child for the lifetime of one object and measures downloads with curl. The
 * constructor picks a port, writes a configuration, forks and polls until the port answers; the
 * destructor stops and reaps the child. Callers check ok() before they pass url() to curlDownload.
 */
#include "WebServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace bench {

namespace {

// A port that was free a moment ago: lighttpd binds it next.
int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // sin_port is still 0 here, which lets the kernel choose a free port; getsockname then reads
    // back which one. 0 is returned on failure.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

bool canConnect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

}  // namespace

Lighttpd::Lighttpd(const std::string& root, const std::string& snippet) : port(freePort()) {
    const std::string config = root + "/../lighttpd.conf";
    {
        std::ofstream out(config);
        out << "server.document-root = \"" << root << "\"\n"
            << "server.bind = \"127.0.0.1\"\n"
            << "server.port = " << port << "\n"
            << "server.upload-dirs = ( \"" << root << "/..\" )\n"
            << "server.errorlog = \"" << root << "/../lighttpd-error.log\"\n"
            << "include \"" << snippet << "\"\n";
        // On this return server is still -1, so ok() is false and the destructor has nothing to
        // stop.
        if (!out) return;
    }
    server = fork();
    if (server == 0) {
        execlp("lighttpd", "lighttpd", "-D", "-f", config.c_str(), static_cast<char*>(nullptr));
        // _exit, because exit would flush the stdio buffers copied from the parent a second time.
        _exit(127);
    }
    // At most 200 tries with 20 ms between them, about 4 seconds. A child that has already ended,
    // as after a failed exec, stops the wait early; it is reaped by then, so its pid is forgotten.
    for (int attempt = 0; server > 0 && attempt < 200 && !accepting; ++attempt) {
        if (waitpid(server, nullptr, WNOHANG) == server) {
            server = -1;
            break;
        }
        accepting = canConnect(port);
        if (!accepting) usleep(20000);
    }
    if (!accepting)
        std::fprintf(stderr, "exportbench: lighttpd did not start (%s)\n", config.c_str());
}

Lighttpd::~Lighttpd() {
    // kill with -1 would signal every process we may signal, so a failed start must stop here.
    if (server <= 0) return;
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
}

std::string Lighttpd::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

bool curlDownload(const std::string& url, Transfer& transfer) {
    const std::string command =
        "curl -sS --max-time 120 -o /dev/null "
        "-w '%{time_starttransfer} %{time_total} %{size_download} %{http_code}' '" +
        url + "'";
    FILE* curl = popen(command.c_str(), "r");
    if (curl == nullptr) return false;
    // %llu needs exactly this type, which std::uint64_t need not be.
    unsigned long long bytes = 0;
    int fields = std::fscanf(curl, "%lf %lf %llu %d", &transfer.firstByteSeconds,
                             &transfer.totalSeconds, &bytes, &transfer.httpStatus);
    transfer.bytes = bytes;
    // pclose comes first so that curl is reaped even when fields are missing. An HTTP error such
    // as 404 still gives true, since curl exits 0 for it without -f: look at httpStatus.
    return pclose(curl) == 0 && fields == 4;
}

}  // namespace bench
