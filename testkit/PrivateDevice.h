// Whether this process may use the device's fixed paths under /home and its
// fixed System V keys, and how it takes a device of its own. Both only ever
// happen inside the sandbox of scripts/sandbox: a private mount and IPC
// namespace with a tmpfs on /home, never the machine's own.
#pragma once

#include <string>

namespace privatedevice {

// Empty when the process runs in a private mount and IPC namespace with a
// tmpfs on /home; otherwise why not.
std::string whyNotSandboxed();

// true inside the sandbox; otherwise false after telling on stderr why not,
// what needs the sandbox (uses) and how to run it instead (runThrough).
bool requireSandbox(const char* uses, const char* runThrough);

// Inside the sandbox (as requireSandbox), moves this process into fresh mount
// and IPC namespaces with a new tmpfs on /home, so that it may run beside
// others of its kind. false with a message on stderr when that is not possible.
bool enterPrivateDevice(const char* uses, const char* runThrough);

}  // namespace privatedevice
