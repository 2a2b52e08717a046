// Helpers shared by the fuzz targets.
#pragma once

#include <string>

// A property of the code under test. A broken one aborts: libFuzzer reports
// that as a finding and keeps the input, and a replay test fails on it.
#define FUZZ_EXPECT(condition) fuzzsupport::expect((condition), #condition, __FILE__, __LINE__)

namespace fuzzsupport {

void expect(bool holds, const char* what, const char* file, int line);

// The whole content of a file ("" when it cannot be read).
std::string readFile(const std::string& path);

// A directory of this process's own on the sandbox's private /home, created
// on first use and removed at exit. The modules log to the device's fixed
// /home/debugLog.txt, so this refuses (aborts) unless /home is a tmpfs in a
// mount namespace of its own, as scripts/sandbox makes it.
const std::string& privateDeviceDirectory();

}  // namespace fuzzsupport
