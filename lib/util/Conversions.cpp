/*
 * Converts between numbers, hex text and little-endian fields; no function keeps state between
 * calls. Two constant tables carry most of the hex work: hexStringToBytes reads digits through
 * hexCharToValue, while int64ToString, valueToHexChar and writeHexBytes take theirs from
 * hexDigits. Output buffers are not checked for size.
 */
#include "util/Conversions.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const std::uint8_t hexDigitValues[55] = {
    0,  1,  2,  3,  4,  5,  6, 7, 8, 9,     // '0' to '9'
    0,  0,  0,  0,  0,  0,  0,              // ':' to '@'
    10, 11, 12, 13, 14, 15,                 // 'A' to 'F'
    0,  0,  0,  0,  0,  0,  0, 0, 0, 0, 0,  // 'G' to 'Q'
    0,  0,  0,  0,  0,  0,  0, 0, 0,        // 'R' to 'Z'
    0,  0,  0,  0,  0,  0,                  // '[' to '`'
    10, 11, 12, 13, 14, 15,                 // 'a' to 'f'
};

const char hexDigits[17] = "0123456789ABCDEF";

int int64ToString(std::int64_t value, char* buffer, int base) {
    if (base < 2 || base > 16) {
        buffer[0] = '\0';
        return 0;
    }
    // The magnitude in unsigned arithmetic, so that the most negative value
    // needs no negation of a signed number.
    std::uint64_t magnitude = static_cast<std::uint64_t>(value);
    int length = 0;
    if (value < 0) {
        magnitude = 0 - magnitude;
        buffer[length++] = '-';
    }
    int first = length;
    // Runs at least once, so that 0 gives "0" and not an empty text.
    do {
        buffer[length++] = hexDigits[magnitude % static_cast<unsigned>(base)];
        magnitude /= static_cast<unsigned>(base);
    } while (magnitude != 0);
    buffer[length] = '\0';
    // The digits were produced lowest first and are turned round behind the sign: -26 in base 16
    // is stored as "-A1" and becomes "-1A", length 3.
    for (int low = first, high = length - 1; low < high; ++low, --high) {
        char swapped = buffer[low];
        buffer[low] = buffer[high];
        buffer[high] = swapped;
    }
    return length;
}

char* safeStrcpy(char* destination, const char* source) {
    if (source == nullptr) {
        destination[0] = '\0';
        return destination;
    }
    return std::strcpy(destination, source);
}

unsigned long safeStrtoul(const char* text, char** end, int base) {
    if (text == nullptr || text[0] == '\0') return 0;
    if (text[0] == ' ') {
        const char* scan = text;
        while (*scan == ' ') ++scan;
        if (*scan == '\0') return 0;
    }
    // Gets text from its start, not from scan: strtoul skips leading blanks itself, and scan
    // served only to find all-blank text.
    return std::strtoul(text, end, base);
}

std::string cStrToString(const char* source) { return source != nullptr ? source : ""; }

// Unlike safeStrtoul, this reads text without a null check, so callers must pass a real string.
int isBlankString(const char* text) {
    while (*text == ' ') ++text;
    return *text == '\0' ? 1 : 0;
}

char* uintToHexString(char* destination, std::uint32_t value) {
    std::snprintf(destination, 9, "%X", static_cast<unsigned>(value));
    return destination;
}

// 'a' (97) gives index 49, which holds 10; '/' (47) gives 255, past the 55 entries, and so 0.
std::uint8_t hexCharToValue(char character) {
    // Characters below '0' wrap around to large indices and end up as 0.
    auto index = static_cast<std::uint8_t>(static_cast<unsigned char>(character) - '0');
    return index < sizeof hexDigitValues ? hexDigitValues[index] : 0;
}

char valueToHexChar(unsigned int value) { return value < 16 ? hexDigits[value] : '0'; }

// "1AF" is stored as 0x1A and 0xF0 and returns 3, the number of characters and not of bytes.
int hexStringToBytes(const char* text, unsigned char* bytes) {
    std::size_t length = std::strlen(text);
    // For an odd length the second digit of the last pair is the terminating
    // zero, which counts as 0.
    for (std::size_t position = 0; position < length; position += 2) {
        bytes[position / 2] = static_cast<unsigned char>(hexCharToValue(text[position]) * 16 +
                                                         hexCharToValue(text[position + 1]));
    }
    return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

// With a count of 0 neither pointer is used for access, so writeDebugHexLog can pass on its data
// unread for a negative length.
char* writeHexBytes(const unsigned char* bytes, std::size_t count, char* text) {
    for (std::size_t i = 0; i < count; ++i) {
        *text++ = hexDigits[bytes[i] >> 4];
        *text++ = hexDigits[bytes[i] & 0x0F];
    }
    return text;
}

void bytesToHexString(const unsigned char* bytes, std::uint16_t count, char* text) {
    *writeHexBytes(bytes, count, text) = '\0';
}

// The shifts pick bytes by significance, so no test of the host's byte order is needed: 0x11223344
// is laid out as 44 33 22 11, which a big-endian host reads as 0x44332211.
std::uint32_t toLittleEndian32(std::uint32_t value) {
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    std::uint32_t result;
    std::memcpy(&result, bytes, sizeof result);
    return result;
}

std::uint16_t toLittleEndian16(std::uint16_t value) {
    const unsigned char bytes[2] = {static_cast<unsigned char>(value),
                                    static_cast<unsigned char>(value >> 8)};
    std::uint16_t result;
    std::memcpy(&result, bytes, sizeof result);
    return result;
}
