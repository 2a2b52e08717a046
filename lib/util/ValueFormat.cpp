/*
 * Turns a parameter record into a display text and a state code, in two steps that share one
 * ValueDisplay. formatValueRecord looks at the record's own status nibble, unless the byte order
 * is 1, then lets the length choose between number and string, and the format code choose the
 * notation. applyValueStatus works from display.status instead and may replace the text with a
 * marker. It has to run second, because formatting a value overwrites text and code.
 */
#include "util/ValueFormat.h"

#include <cstdio>
#include <cstring>

#include "util/Conversions.h"

namespace {

constexpr std::size_t kValueOffset = 6;

// Format codes with a meaning of their own; every other code means decimal.
constexpr unsigned kFourRawBytes = 0x04;
constexpr unsigned kHexDump = 0x05;
constexpr unsigned kHexDumpToo = 0x06;
constexpr unsigned kHex = 0x07;
constexpr unsigned kText = 0x08;
constexpr unsigned kLowHalf = 0x10;
constexpr unsigned kEightHexDigits = 0x26;
constexpr unsigned kHalves = 0x2F;
constexpr unsigned kVersion = 0xE0;
constexpr unsigned kTwoDigitsOrNotAvailable = 0xF6;
constexpr unsigned kBelowZero = 0xF7;
constexpr unsigned kBelowMinus10 = 0xF8;
constexpr unsigned kBelowMinus80 = 0xF9;

unsigned statusNibble(std::uint16_t status) { return status >> 12; }
unsigned formatCode(std::uint16_t format) { return format & 0xFFu; }
// Compares the whole nibble, not one bit: with format 0x1000 the byte 0xF6 shows as -10, with
// 0x3000 as 246.
bool signedSmallNumbers(std::uint16_t format) { return (format >> 12) == 1; }

// Numbers are printed into one buffer big enough for "-2147483648" and for
// "65535-65535", so no number text is ever cut.
using NumberText = char[12];

// The value bytes up to the first zero byte, at most count bytes.
std::string textOf(const unsigned char* bytes, std::size_t count) {
    // The search is limited to count because a value that fills its field has no zero byte.
    const void* zero = std::memchr(bytes, 0, count);
    std::size_t length =
        zero != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - bytes)
                        : count;
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

// writeHexBytes adds no terminating zero, so the string is sized to exactly two characters per
// byte.
std::string hexDumpOf(const unsigned char* bytes, std::size_t count) {
    std::string text(2 * count, '\0');
    writeHexBytes(bytes, count, text.data());
    return text;
}

// "V" major "." minor "." patch build: bits 12-15, 8-11 and 4-7 as hex
// digits, then bits 1-3 as one digit; bit 0 and the high half are not shown.
std::string versionText(std::uint32_t n) {
    // 0x1234 gives "V1.2.32": the last nibble, 4, loses its lowest bit and shows as 2. The array
    // has no terminating zero, which is why its size is passed below.
    const char version[] = {'V',
                            hexDigits[(n >> 12) & 0xF],
                            '.',
                            hexDigits[(n >> 8) & 0xF],
                            '.',
                            hexDigits[(n >> 4) & 0xF],
                            hexDigits[(n & 0xF) >> 1]};
    return std::string(version, sizeof version);
}

std::string byteText(std::uint8_t v, std::uint16_t format) {
    NumberText number;
    switch (formatCode(format)) {
        case kHex:
            std::snprintf(number, sizeof number, "%.2X", static_cast<unsigned>(v));
            break;
        case kTwoDigitsOrNotAvailable:
            // Tested before printing, so 255 never shows as a number in this format; 7 shows as
            // "07".
            if (v == 255) return "N/A";
            std::snprintf(number, sizeof number, "%02d", static_cast<int>(v));
            break;
        default:
            std::snprintf(number, sizeof number, "%d",
                          signedSmallNumbers(format) && v > 0x7F ? v - 0x100 : v);
    }
    return number;
}

std::string halfWordText(std::uint16_t n, std::uint16_t format) {
    NumberText number;
    if (formatCode(format) == kHex) {
        std::snprintf(number, sizeof number, "%.4X", static_cast<unsigned>(n));
    } else {
        // With signed numbers 0xFFFE becomes 65534 - 65536 = -2. The hex branch above ignores the
        // sign setting and shows FFFE.
        std::snprintf(number, sizeof number, "%d",
                      signedSmallNumbers(format) && n > 0x7FFF ? n - 0x10000 : n);
    }
    return number;
}

// bytes: the four value bytes as they stand in the record; n: their number.
std::string wordText(const unsigned char* bytes, std::uint32_t n, std::uint16_t format) {
    NumberText number;
    switch (formatCode(format)) {
        case kFourRawBytes:
            // The bytes in record order, whatever the byte order.
            return hexDumpOf(bytes, 4);
        case kHex:
        case kEightHexDigits:
            std::snprintf(number, sizeof number, "%.8X", static_cast<unsigned>(n));
            break;
        case kText:
            return textOf(bytes, 4);
        case kLowHalf:
            std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(n & 0xFFFF));
            break;
        case kHalves:
            // The low half comes first: 0x00020001 gives "1-2".
            std::snprintf(number, sizeof number, "%u-%u", static_cast<unsigned>(n & 0xFFFF),
                          static_cast<unsigned>(n >> 16));
            break;
        case kVersion:
            return versionText(n);
        default: {
            std::int32_t signedValue;
            // Takes over the bits unchanged, so 0xFFFFFFFF shows as -1. A 4-byte number is signed
            // here whatever bits 12-15 of the format say.
            std::memcpy(&signedValue, &n, sizeof signedValue);
            std::snprintf(number, sizeof number, "%ld", static_cast<long>(signedValue));
        }
    }
    return number;
}

// Status nibbles 8 to 15 stand for no value: the text is emptied, and the
// state code is "03" for 9 and "01" for the others.
void showNoValue(unsigned nibble, ValueDisplay& display) {
    display.code = nibble == 9 ? "03" : "01";
    display.text.clear();
}

// formatValueRecord does not touch markerSet, so a display that is used again keeps the 1 until
// its owner clears it.
void showMarker(const char* marker, ValueDisplay& display) {
    display.code = "00";
    display.text = marker;
    display.markerSet = 1;
}

}  // namespace

// display.format must be set before the call. The record's status word is only evaluated, not
// stored in display.status, and display.length is updated even when a status nibble ends the call
// early.
void formatValueRecord(const unsigned char* record, ValueDisplay& display, int byteOrder) {
    const unsigned length = record[0];
    display.length = static_cast<std::uint16_t>(length);
    const bool littleEndian = byteOrder != 1;
    if (littleEndian) {
        std::uint16_t status;
        // The status word starts at byte 1 and may be unaligned, so it is copied instead of read
        // through a cast pointer.
        std::memcpy(&status, record + 1, sizeof status);
        const unsigned nibble = statusNibble(toLittleEndian16(status));
        switch (nibble) {
            case 0:
            case 5:
            case 6:
            case 7:
                break;  // markers for 5 to 7 come from applyValueStatus
            case 1:
            case 2:
            case 3:
            case 4:
                // The text is left alone, so a display used before still holds its previous value;
                // nibbles 8 to 15 empty it instead.
                display.code = "01";
                return;
            default:
                showNoValue(nibble, display);
                return;
        }
    }
    display.code = "00";
    // Cleared before the length is looked at, so a record without a value ends with an empty text
    // and code "00".
    display.text.clear();

    const unsigned char* value = record + kValueOffset;
    switch (length) {
        case 0:
        case 1:
        case 2:
        case 3:
            return;
        case 4:
            display.text = byteText(value[0], display.format);
            return;
        case 5: {
            std::uint16_t n;
            std::memcpy(&n, value, sizeof n);
            display.text = halfWordText(littleEndian ? toLittleEndian16(n) : n, display.format);
            return;
        }
        case 7: {
            std::uint32_t n;
            std::memcpy(&n, value, sizeof n);
            display.text = wordText(value, littleEndian ? toLittleEndian32(n) : n, display.format);
            return;
        }
        default: {
            // Lengths 6 and 8 to 255 arrive here, which makes count 3 or 5 to 252.
            const std::size_t count = length - 3;
            // Only these three codes give a dump. Codes with a meaning for numbers alone, such as
            // kFourRawBytes, fall through to plain text, which ends at the first zero byte.
            switch (formatCode(display.format)) {
                case kHexDump:
                case kHexDumpToo:
                case kHex:
                    display.text = hexDumpOf(value, count);
                    return;
                default:
                    display.text = textOf(value, count);
            }
        }
    }
}

void applyValueStatus(ValueDisplay& display) {
    // Stays null unless the format has a lower limit of its own; only nibbles 5 and 7 use it, so
    // "++" is the same for every format.
    const char* belowMarker = nullptr;
    switch (formatCode(display.format)) {
        case kBelowZero:
            belowMarker = "<0";
            break;
        case kBelowMinus10:
            belowMarker = "<-10";
            break;
        case kBelowMinus80:
            belowMarker = "<-80";
            break;
    }
    const unsigned nibble = statusNibble(display.status);
    switch (nibble) {
        case 0:
            return;
        case 1:
            // Replaces the "01" that formatValueRecord gives for nibble 1 in a little-endian
            // record. markerSet stays as it was, since "N/A" does not count as a marker.
            display.code = "00";
            display.text = "N/A";
            return;
        case 2:
        case 3:
        case 4:
            // Changes only the code; the text from the formatting stays.
            display.code = "01";
            return;
        case 5:
            // Status 0x5000 with format 0xF8 shows "<-10", with format 0 "--"; both get code "00".
            showMarker(belowMarker != nullptr ? belowMarker : "--", display);
            return;
        case 6:
            showMarker("++", display);
            return;
        case 7:
            showMarker(belowMarker != nullptr ? belowMarker : "**", display);
            return;
        default:
            showNoValue(nibble, display);
            return;
    }
}
