// Whether this process may use the device's fixed paths and keys: only in a
// private mount and IPC namespace with a tmpfs on /home, never the machine's
// own. Shared by the tests and the fuzz targets.
#pragma once

#include <string>

namespace testsupport {

// Empty when the process runs in a private mount and IPC namespace with a
// tmpfs on /home; otherwise why not.
std::string whyNotSandboxed();

}  // namespace testsupport
