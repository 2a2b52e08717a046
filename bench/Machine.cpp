/*
 * Builds one line of text about the machine from the clock, uname, sysconf and two /proc files. A
 * source that cannot be read leaves an empty or "unknown" part, so the line comes out in any case.
 */
#include "Machine.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

namespace bench {

namespace {

// x86 names the model in "model name"; PowerPC in "cpu".
std::string cpuModel() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        std::string::size_type colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Cuts the blanks before the colon: in "model name\t: X" the colon is at 11 and the last
        // non-blank at 9, so the key is the first 10 characters.
        std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
        if (key == "model name" || key == "cpu") {
            std::string::size_type value = line.find_first_not_of(" \t", colon + 1);
            return value == std::string::npos ? "" : line.substr(value);
        }
    }
    return "unknown CPU";
}

// Other work on the machine stretches wall times: the one-minute load average.
std::string loadAverage() {
    std::ifstream loadavg("/proc/loadavg");
    std::string oneMinute;
    loadavg >> oneMinute;
    return oneMinute.empty() ? "unknown" : oneMinute;
}

}  // namespace

std::string machineDescription() {
    char date[32] = "";
    std::time_t now = std::time(nullptr);
    struct tm local;
    // When the conversion fails, date keeps its initial empty string.
    if (localtime_r(&now, &local) != nullptr) std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    struct utsname system;
    std::string kernel =
        uname(&system) == 0 ? std::string(system.sysname) + " " + system.release : "";
    return std::string(date) + ", nproc " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + ", " +
           cpuModel() + ", " + kernel + ", load average " + loadAverage();
}

}  // namespace bench
