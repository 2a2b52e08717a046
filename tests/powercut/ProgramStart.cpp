/*
 * Prints the reason for a refusal itself, so a caller need only exit on false.
 */
#include "ProgramStart.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "PowercutGuard.h"

namespace powercut {

bool hasArguments(int argc, int count, const char* usage) {
    // argc counts the program's name too: one argument makes it 2.
    if (argc == count + 1) return true;
    std::fprintf(stderr, "usage: %s\n", usage);
    return false;
}

bool mayTouchHome(const char* program) {
    std::string why = whyNotAllowedHere();
    if (why.empty()) return true;
    std::fprintf(stderr, "%s: refusing to touch /home: %s\n", program, why.c_str());
    return false;
}

unsigned numberArgument(const char* argument) {
    // Parsing stops at the first non-digit: "12x" gives 12, "x" gives 0.
    return static_cast<unsigned>(std::strtoul(argument, nullptr, 10));
}

}  // namespace powercut
