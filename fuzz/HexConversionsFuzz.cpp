// The number, hex and text conversions of the common utility module, checked
// by round trips and against the C library. Every buffer is a heap block of
// exactly the size the operation documents, so that a write or read past it
// is caught.
//
// Input: bytes 0-7 a signed 64-bit value (least significant first), byte 8
// the base for int64ToString (as a signed byte, modulo 19: bases 2 to 16 and
// some outside), bytes 9-12 an unsigned 32-bit value; the rest is both a byte
// string and, up to its first NUL, a text. Missing bytes count as 0.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "util/Conversions.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// A heap block of exactly count bytes, filled with a pattern.
std::unique_ptr<char[]> block(std::size_t count) {
    std::unique_ptr<char[]> bytes(new char[count]);
    std::memset(bytes.get(), 0x5A, count);
    return bytes;
}

unsigned hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

bool isHexDigit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

char upper(char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c; }

// Digits of the largest magnitude, 2^63, in this base: the buffer needs
// these, a sign and the terminating zero (21 bytes in base 10, 66 in base 2).
std::size_t int64BufferSize(int base) {
    std::size_t digits = 0;
    for (std::uint64_t m = std::uint64_t{1} << 63; m != 0; m /= static_cast<unsigned>(base)) {
        ++digits;
    }
    return digits + 2;
}

void checkInt64ToString(std::int64_t value, int base) {
    if (base < 2 || base > 16) {
        auto buffer = block(1);
        FUZZ_EXPECT(int64ToString(value, buffer.get(), base) == 0);
        FUZZ_EXPECT(buffer[0] == '\0');
        return;
    }
    const std::size_t size = int64BufferSize(base);
    auto buffer = block(size);
    const int length = int64ToString(value, buffer.get(), base);
    const char* text = buffer.get();
    FUZZ_EXPECT(length > 0 && static_cast<std::size_t>(length) < size);
    FUZZ_EXPECT(std::strlen(text) == static_cast<std::size_t>(length));

    if (base == 10) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "%" PRId64, value);
        FUZZ_EXPECT(std::strcmp(text, expected) == 0);
    }

    // Sign, then uppercase digits of this base without leading zeros.
    const bool negative = value < 0;
    FUZZ_EXPECT((text[0] == '-') == negative);
    const char* digits = text + (negative ? 1 : 0);
    FUZZ_EXPECT(digits[0] != '\0');
    FUZZ_EXPECT(digits[0] != '0' || digits[1] == '\0');
    for (const char* c = digits; *c != '\0'; ++c) {
        const char* at = std::strchr(kDigits, *c);
        FUZZ_EXPECT(*c != '\0' && at != nullptr && at - kDigits < base);
    }

    // Parses back: the magnitude with strtoull, the whole text with strtoll.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    char* end = nullptr;
    errno = 0;
    FUZZ_EXPECT(std::strtoull(digits, &end, base) == magnitude);
    FUZZ_EXPECT(errno == 0 && *end == '\0');
    errno = 0;
    FUZZ_EXPECT(std::strtoll(text, &end, base) == value);
    FUZZ_EXPECT(errno == 0 && *end == '\0');
}

void checkUintToHexString(std::uint32_t value) {
    auto buffer = block(9);
    FUZZ_EXPECT(uintToHexString(buffer.get(), value) == buffer.get());
    char expected[16];
    std::snprintf(expected, sizeof expected, "%X", static_cast<unsigned>(value));
    FUZZ_EXPECT(std::strcmp(buffer.get(), expected) == 0);
}

void checkDigits(const std::uint8_t* bytes, std::size_t count, std::uint32_t value) {
    for (std::size_t i = 0; i < count; ++i) {
        const char c = static_cast<char>(bytes[i]);
        FUZZ_EXPECT(hexCharToValue(c) == hexValue(bytes[i]));
    }
    for (unsigned v : {value, value & 0x1F, value & 0x0F}) {
        const char c = valueToHexChar(v);
        FUZZ_EXPECT(c == (v < 16 ? kDigits[v] : '0'));
        FUZZ_EXPECT(hexCharToValue(c) == (v < 16 ? v : 0));
    }
}

// Any bytes: to hex and back again.
void checkBytesRoundTrip(const std::uint8_t* bytes, std::size_t size) {
    const std::uint16_t count = static_cast<std::uint16_t>(size > 0xFFFF ? 0xFFFF : size);
    auto hex = block(2 * std::size_t{count} + 1);
    bytesToHexString(bytes, count, hex.get());
    FUZZ_EXPECT(std::strlen(hex.get()) == 2 * std::size_t{count});
    for (std::size_t i = 0; i < count; ++i) {
        FUZZ_EXPECT(hex[2 * i] == kDigits[bytes[i] >> 4]);
        FUZZ_EXPECT(hex[2 * i + 1] == kDigits[bytes[i] & 0xF]);
    }

    std::unique_ptr<unsigned char[]> back(new unsigned char[count]);
    FUZZ_EXPECT(hexStringToBytes(hex.get(), back.get()) == 2 * count);
    FUZZ_EXPECT(count == 0 || std::memcmp(back.get(), bytes, count) == 0);
}

// Any text: to bytes, pair by pair; a text of hex digits comes back uppercased.
void checkTextToBytes(const char* text, std::size_t length) {
    const std::size_t count = (length + 1) / 2;
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[count]);
    FUZZ_EXPECT(hexStringToBytes(text, bytes.get()) == static_cast<int>(length));
    bool allDigits = true;
    for (std::size_t i = 0; i < length; ++i) {
        allDigits = allDigits && isHexDigit(static_cast<unsigned char>(text[i]));
    }
    for (std::size_t i = 0; i < count; ++i) {
        unsigned high = hexValue(static_cast<unsigned char>(text[2 * i]));
        unsigned low =
            2 * i + 1 < length ? hexValue(static_cast<unsigned char>(text[2 * i + 1])) : 0;
        FUZZ_EXPECT(bytes[i] == high * 16 + low);
    }
    if (!allDigits || count > 0xFFFF) return;

    auto hex = block(2 * count + 1);
    bytesToHexString(bytes.get(), static_cast<std::uint16_t>(count), hex.get());
    std::string expected;
    for (std::size_t i = 0; i < length; ++i) expected += upper(text[i]);
    if (length % 2 == 1) expected += '0';  // the odd last digit is a high half
    FUZZ_EXPECT(hex.get() == expected);
}

void checkTexts(const char* text, std::size_t length) {
    FUZZ_EXPECT(isBlankString(text) == (std::strspn(text, " ") == length ? 1 : 0));

    auto copy = block(length + 1);
    FUZZ_EXPECT(safeStrcpy(copy.get(), text) == copy.get());
    FUZZ_EXPECT(std::memcmp(copy.get(), text, length + 1) == 0);
    auto empty = block(1);
    FUZZ_EXPECT(safeStrcpy(empty.get(), nullptr) == empty.get() && empty[0] == '\0');

    FUZZ_EXPECT(cStrToString(text) == std::string(text, length));
    FUZZ_EXPECT(cStrToString(nullptr).empty());
}

void checkByteOrder(std::uint64_t bits) {
    const auto word = static_cast<std::uint32_t>(bits);
    const auto half = static_cast<std::uint16_t>(bits >> 32);
    const std::uint32_t littleWord = toLittleEndian32(word);
    const std::uint16_t littleHalf = toLittleEndian16(half);
    unsigned char memory[4];
    std::memcpy(memory, &littleWord, 4);
    for (int i = 0; i < 4; ++i) FUZZ_EXPECT(memory[i] == ((word >> (8 * i)) & 0xFF));
    std::memcpy(memory, &littleHalf, 2);
    FUZZ_EXPECT(memory[0] == (half & 0xFF) && memory[1] == half >> 8);
    FUZZ_EXPECT(toLittleEndian32(littleWord) == word);
    FUZZ_EXPECT(toLittleEndian16(littleHalf) == half);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto at = [&](std::size_t i) -> std::uint64_t { return i < size ? data[i] : 0; };
    std::uint64_t bits = 0;
    for (std::size_t i = 8; i > 0; --i) bits = bits << 8 | at(i - 1);
    const auto value = static_cast<std::int64_t>(bits);
    const int base = static_cast<std::int8_t>(at(8)) % 19;
    const auto word = static_cast<std::uint32_t>(at(9) | at(10) << 8 | at(11) << 16 | at(12) << 24);
    const std::size_t restStart = size < 13 ? size : 13;
    const std::uint8_t* rest = data + restStart;
    const std::size_t restSize = size - restStart;

    // The text: an exact-size copy up to the first NUL.
    const std::size_t length = strnlen(reinterpret_cast<const char*>(rest), restSize);
    auto text = block(length + 1);
    std::memcpy(text.get(), rest, length);
    text[length] = '\0';

    checkInt64ToString(value, base);
    checkInt64ToString(value, 10);
    checkUintToHexString(word);
    checkUintToHexString(static_cast<std::uint32_t>(bits));
    checkDigits(rest, restSize, word);
    checkBytesRoundTrip(rest, restSize);
    checkTextToBytes(text.get(), length);
    checkTexts(text.get(), length);
    checkByteOrder(bits);
    return 0;
}
