/*
 * Parses a number with strtoul, after answering null, empty and all-space text with 0 itself.
 */
#include <cstdlib>

#include "util/Conversions.h"

unsigned long safeStrtoul(const char* text, char** end, int base) {
    if (text == nullptr || text[0] == '\0') return 0;
    if (text[0] == ' ') {
        const char* scan = text;
        while (*scan == ' ') ++scan;
        if (*scan == '\0') return 0;
    }
    return std::strtoul(text, end, base);
}
