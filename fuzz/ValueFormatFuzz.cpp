// formatValueRecord and applyValueStatus on arbitrary records, checked
// against a plain model of the display tables. Records come from the device's
// parameter messages; a length byte that does not fit the format code, or a
// status nibble nobody expected, must still give a bounded text and a known
// state code, and nothing may be read past the record.
//
// Input: byte 0 is the record's length byte L. The record is the first L + 3
// bytes (only 3 when L <= 3: a record without a value ends after its status
// word), copied into a heap block of exactly that size so that a read past it
// is caught. Then six control bytes: the display's format word (low byte
// first), its status word (low byte first), byteOrder (as a signed byte: 1 is
// host order) and the markerSet it starts with. Shorter inputs are skipped.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "util/ValueFormat.h"

namespace {

constexpr std::size_t kValueOffset = 6;
constexpr char kPriorText[] = "prior text";
constexpr char kPriorCode[] = "zz";
constexpr std::uint16_t kPriorLength = 0xBEEF;

std::string printed(const char* format, long long value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string hexPairs(const unsigned char* bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += printed("%02llX", bytes[i]);
    return text;
}

std::string upTo0(const unsigned char* bytes, std::size_t count) {
    std::size_t length = 0;
    while (length < count && bytes[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

// The n bytes at value as a number, in host order or least significant first.
std::uint32_t numberAt(const unsigned char* value, std::size_t n, bool hostOrder) {
    if (hostOrder) {
        if (n == 2) {
            std::uint16_t half;
            std::memcpy(&half, value, 2);
            return half;
        }
        std::uint32_t word;
        std::memcpy(&word, value, 4);
        return word;
    }
    std::uint32_t number = 0;
    for (std::size_t i = n; i > 0; --i) number = number << 8 | value[i - 1];
    return number;
}

// The text the display tables give for a record with status nibble 0.
std::string modelText(const unsigned char* record, unsigned length, std::uint16_t format,
                      bool hostOrder) {
    const unsigned code = format & 0xFF;
    const bool signedSmall = (format >> 12) == 1;
    const unsigned char* value = record + kValueOffset;
    if (length <= 3) return "";
    if (length == 4) {
        unsigned v = value[0];
        if (code == 0x07) return printed("%.2llX", v);
        if (code == 0xF6) return v == 255 ? "N/A" : printed("%02lld", v);
        return printed("%lld",
                       signedSmall ? static_cast<long long>(static_cast<std::int8_t>(v)) : v);
    }
    if (length == 5) {
        std::uint32_t n = numberAt(value, 2, hostOrder);
        if (code == 0x07) return printed("%.4llX", n);
        return printed("%lld",
                       signedSmall ? static_cast<long long>(static_cast<std::int16_t>(n)) : n);
    }
    if (length == 7) {
        std::uint32_t n = numberAt(value, 4, hostOrder);
        switch (code) {
            case 0x04:
                return hexPairs(value, 4);
            case 0x07:
            case 0x26:
                return printed("%.8llX", n);
            case 0x08:
                return upTo0(value, 4);
            case 0x10:
                return printed("%lld", n & 0xFFFF);
            case 0x2F:
                return printed("%lld", n & 0xFFFF) + printed("-%lld", n >> 16);
            case 0xE0: {
                const char* digits = "0123456789ABCDEF";
                return std::string("V") + digits[(n >> 12) & 0xF] + "." + digits[(n >> 8) & 0xF] +
                       "." + digits[(n >> 4) & 0xF] + static_cast<char>('0' + ((n >> 1) & 7));
            }
            default:
                return printed("%lld", static_cast<std::int32_t>(n));
        }
    }
    const std::size_t count = length - 3;
    if (code == 0x05 || code == 0x06 || code == 0x07) return hexPairs(value, count);
    return upTo0(value, count);
}

// Bounds that hold whatever the tables say in detail.
void checkTextShape(const std::string& text, unsigned length, std::uint16_t format) {
    const unsigned code = format & 0xFF;
    if (length <= 3) {
        FUZZ_EXPECT(text.empty());
    } else if (length == 7 && code == 0xE0) {
        FUZZ_EXPECT(text.size() == 7 && text[0] == 'V' && text[2] == '.' && text[4] == '.');
    } else if (length == 6 || length >= 8) {
        std::size_t count = length - 3;
        bool dump = code == 0x05 || code == 0x06 || code == 0x07;
        FUZZ_EXPECT(dump ? text.size() == 2 * count : text.size() <= count);
    } else if (length == 7 && code == 0x08) {
        FUZZ_EXPECT(text.size() <= 4);
    } else {
        // Numbers: "-2147483648" and "65535-65535" are the longest.
        FUZZ_EXPECT(!text.empty() && text.size() <= 11);
    }
}

void checkFormat(const unsigned char* record, unsigned length, const ValueDisplay& before,
                 const ValueDisplay& after, int byteOrder) {
    FUZZ_EXPECT(after.length == length);
    FUZZ_EXPECT(after.status == before.status);
    FUZZ_EXPECT(after.format == before.format);
    FUZZ_EXPECT(after.markerSet == before.markerSet);

    FUZZ_EXPECT(after.code == "00" || after.code == "01" || after.code == "03");
    if (byteOrder != 1) {
        const unsigned nibble = record[2] >> 4;  // top bits of the little-endian status
        if (nibble >= 1 && nibble <= 4) {
            FUZZ_EXPECT(after.code == "01");
            FUZZ_EXPECT(after.text == before.text);
            return;
        }
        if (nibble == 9) {
            FUZZ_EXPECT(after.code == "03");
            FUZZ_EXPECT(after.text.empty());
            return;
        }
        if (nibble == 8 || nibble >= 10) {
            FUZZ_EXPECT(after.code == "01");
            FUZZ_EXPECT(after.text.empty());
            return;
        }
    }
    FUZZ_EXPECT(after.code == "00");
    checkTextShape(after.text, length, after.format);
    FUZZ_EXPECT(after.text == modelText(record, length, after.format, byteOrder == 1));
}

void checkStatus(const ValueDisplay& before, const ValueDisplay& after) {
    FUZZ_EXPECT(after.length == before.length);
    FUZZ_EXPECT(after.status == before.status);
    FUZZ_EXPECT(after.format == before.format);

    const unsigned nibble = before.status >> 12;
    const unsigned code = before.format & 0xFF;
    const char* below = code == 0xF7   ? "<0"
                        : code == 0xF8 ? "<-10"
                        : code == 0xF9 ? "<-80"
                                       : nullptr;
    const bool marker = nibble >= 5 && nibble <= 7;
    FUZZ_EXPECT(after.markerSet == (marker ? 1 : before.markerSet));

    std::string state = before.code;
    std::string text = before.text;
    switch (nibble) {
        case 0:
            break;
        case 1:
            state = "00";
            text = "N/A";
            break;
        case 2:
        case 3:
        case 4:
            state = "01";
            break;
        case 5:
            state = "00";
            text = below != nullptr ? below : "--";
            break;
        case 6:
            state = "00";
            text = "++";
            break;
        case 7:
            state = "00";
            text = below != nullptr ? below : "**";
            break;
        case 9:
            state = "03";
            text.clear();
            break;
        default:
            state = "01";
            text.clear();
    }
    FUZZ_EXPECT(after.code == state);
    FUZZ_EXPECT(after.text == text);
    FUZZ_EXPECT(after.code == "00" || after.code == "01" || after.code == "03");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned length = data[0];
    const std::size_t recordSize = length >= 4 ? length + 3 : 3;
    constexpr std::size_t kControlBytes = 6;
    if (size < recordSize + kControlBytes) return 0;

    std::unique_ptr<unsigned char[]> record(new unsigned char[recordSize]);
    std::memcpy(record.get(), data, recordSize);
    const std::uint8_t* control = data + recordSize;

    ValueDisplay display;
    display.length = kPriorLength;
    display.format = static_cast<std::uint16_t>(control[0] | control[1] << 8);
    display.status = static_cast<std::uint16_t>(control[2] | control[3] << 8);
    const int byteOrder = static_cast<std::int8_t>(control[4]);
    display.markerSet = control[5];
    display.text = kPriorText;
    display.code = kPriorCode;

    const ValueDisplay beforeFormat = display;
    formatValueRecord(record.get(), display, byteOrder);
    checkFormat(record.get(), length, beforeFormat, display, byteOrder);

    const ValueDisplay beforeStatus = display;
    applyValueStatus(display);
    checkStatus(beforeStatus, display);

    // A second pass over a display that already carries a marker.
    const ValueDisplay again = display;
    applyValueStatus(display);
    checkStatus(again, display);
    return 0;
}
