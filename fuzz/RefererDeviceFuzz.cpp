// The referer is the one input of export.cgi that anybody can forge. This
// target feeds arbitrary referers to readRefererDevice and arbitrary texts to
// safeStrtoul, and checks them against a plain model of what they must do.
//
// Input: first byte picks the base for safeStrtoul, the rest is the text (up
// to its first NUL, as an environment variable cannot hold one).
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ExportRequest.h"
#include "FuzzSupport.h"
#include "util/Conversions.h"

namespace {

bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Low 8 bits of strtoul(text, nullptr, 10), worked out digit by digit.
unsigned char decimalLowByte(const char* text) {
    while (isCSpace(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    unsigned long magnitude = 0;
    bool overflow = false;
    for (; *text >= '0' && *text <= '9'; ++text) {
        unsigned long digit = static_cast<unsigned long>(*text - '0');
        if (__builtin_mul_overflow(magnitude, 10UL, &magnitude) ||
            __builtin_add_overflow(magnitude, digit, &magnitude)) {
            overflow = true;
        }
    }
    if (overflow) return 0xFF;  // ULONG_MAX, whatever the sign
    unsigned long value = negative ? 0UL - magnitude : magnitude;
    return static_cast<unsigned char>(value & 0xFF);
}

void checkRefererDevice(const char* referer, std::size_t length) {
    static const char marker[] = "devices_";
    const char* found = std::strstr(referer, marker);
    std::size_t position = found == nullptr ? std::string::npos : found - referer;

    unsigned char device = 0xA5;
    int result = readRefererDevice(referer, device);
    if (position == std::string::npos || position + 8 >= length) {
        FUZZ_EXPECT(result == -1);
        FUZZ_EXPECT(device == 0xA5);
    } else {
        FUZZ_EXPECT(result == 1);
        FUZZ_EXPECT(device == decimalLowByte(referer + position + 9));
    }
}

void checkSafeStrtoul(const char* text, std::size_t length, int base) {
    char sentinel = 0;
    char* end = &sentinel;
    unsigned long value = safeStrtoul(text, &end, base);

    bool onlyBlanks = std::strspn(text, " ") == length;  // the empty text too
    if (onlyBlanks) {
        FUZZ_EXPECT(value == 0);
        FUZZ_EXPECT(end == &sentinel);
        return;
    }
    char* standardEnd = nullptr;
    unsigned long standard = std::strtoul(text, &standardEnd, base);
    FUZZ_EXPECT(value == standard);
    FUZZ_EXPECT(end == standardEnd);
    FUZZ_EXPECT(end >= text && end <= text + length);
    FUZZ_EXPECT(safeStrtoul(text, nullptr, base) == standard);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    int base = data[0] % 36;  // 0 and 2 to 36: the bases strtoul accepts
    if (base == 1) base = 36;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    std::size_t length = strnlen(bytes, size - 1);

    // An exact-size copy, so that a read past the terminator is caught.
    std::unique_ptr<char[]> text(new char[length + 1]);
    std::memcpy(text.get(), bytes, length);
    text[length] = '\0';

    checkRefererDevice(text.get(), length);
    checkSafeStrtoul(text.get(), length, base);

    char* end = nullptr;
    FUZZ_EXPECT(safeStrtoul(nullptr, &end, base) == 0 && end == nullptr);
    unsigned char device = 0xA5;
    FUZZ_EXPECT(readRefererDevice(nullptr, device) == -1 && device == 0xA5);
    return 0;
}
