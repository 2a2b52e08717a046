// Owner of one file descriptor (a file, a directory, a socket): closed once,
// when the owner ends or by close().
//
// Every descriptor the modules open is close-on-exec (O_CLOEXEC,
// SOCK_CLOEXEC, F_DUPFD_CLOEXEC, fopen's "e"): a device program that starts
// another one, perhaps on another thread while a module works, must not hand
// the child its files, locks or sockets for the child's whole life.
//
// close is never retried, also not after EINTR: on Linux the descriptor is
// released whatever close returns, and a second close could close a
// descriptor that another part of the program has been handed meanwhile.
#pragma once

class FileDescriptor {
public:
    // Takes fd, which may be negative (nothing owned), as open and socket return it.
    explicit FileDescriptor(int fd = -1) : fd(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd; }
    bool valid() const { return fd >= 0; }
    // Closes the descriptor held, if any, and takes fd instead.
    void reset(int fd = -1);
    // Closes now and reports the result: on some file systems written data
    // only fails to reach storage at close. true when nothing was held.
    bool close();

private:
    int fd;
};
