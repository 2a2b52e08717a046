/*
 * Pins the results of the number, hex, string and byte-order conversions, mostly by looping over
 * tables of inputs and expected outputs. Where a conversion fills a buffer, the tests often fill
 * it with kUnwritten first, so that a write past the expected end shows. The tests share constants
 * but no changing state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "util/Conversions.h"

namespace {

// Decided at compile time; it picks the expected number in ToLittleEndian.
constexpr bool kBigEndianHost = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
// A converted byte may equal this value: '#' is 0x23, which the last HexStringToBytes row
// produces. The checks therefore compare it just past the expected output, not inside it.
constexpr char kUnwritten = '#';

struct Int64Case {
    std::int64_t value;
    int base;
    const char* text;
};

// Negative values are a minus sign and the magnitude, not two's complement, so -1 in base 2 is
// "-1". Worked rows: 35 = 2 * 12 + 11 gives "2B", and 15 = 1 * 9 + 2 * 3 + 0 gives "120". The
// minimum has its own rows because its magnitude, 2 to the power 63, does not fit in an int64_t.
const Int64Case kInt64Cases[] = {
    {0, 10, "0"},
    {-5, 10, "-5"},
    {7, 10, "7"},
    {1234567890, 10, "1234567890"},
    {std::numeric_limits<std::int64_t>::max(), 10, "9223372036854775807"},
    {std::numeric_limits<std::int64_t>::min(), 10, "-9223372036854775808"},
    {255, 2, "11111111"},
    {-1, 2, "-1"},
    {0, 2, "0"},
    {std::numeric_limits<std::int64_t>::min(), 2,
     "-1000000000000000000000000000000000000000000000000000000000000000"},
    {8, 8, "10"},
    {-8, 8, "-10"},
    {35, 12, "2B"},  // digits above 9 are uppercase letters
    {255, 16, "FF"},
    {-0xABCDEF, 16, "-ABCDEF"},
    {std::numeric_limits<std::int64_t>::max(), 16, "7FFFFFFFFFFFFFFF"},
    {std::numeric_limits<std::int64_t>::min(), 16, "-8000000000000000"},
    {15, 3, "120"},
};

TEST(Conversions, Int64ToString) {
    for (const Int64Case& c : kInt64Cases) {
        SCOPED_TRACE(std::string(c.text) + " in base " + std::to_string(c.base));
        // The longest text is the minimum in base 2: a sign, 64 digits and the terminator take 66
        // characters, and the check below reads index 66.
        char buffer[80];
        std::memset(buffer, kUnwritten, sizeof buffer);
        int length = int64ToString(c.value, buffer, c.base);
        // The returned length counts the sign but not the terminator.
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(buffer[std::strlen(c.text) + 1], kUnwritten) << "wrote past the text";
    }
}

// An unsupported base returns 0 and still terminates the buffer, so a caller can use the text
// without checking. Bases 1 and 17 lie directly outside the range.
TEST(Conversions, Int64ToStringOutsideBases2To16WritesEmptyText) {
    for (int base : {-10, 0, 1, 17, 36}) {
        SCOPED_TRACE(base);
        char buffer[8];
        std::memset(buffer, kUnwritten, sizeof buffer);
        EXPECT_EQ(int64ToString(42, buffer, base), 0);
        EXPECT_EQ(buffer[0], '\0');
        EXPECT_EQ(buffer[1], kUnwritten);
    }
}

TEST(Conversions, SafeStrcpyAndCStrToStringTakeNullAsEmpty) {
    // Starts with text so that a null source which left the destination alone would fail the next
    // check.
    char destination[8] = "old";
    EXPECT_EQ(safeStrcpy(destination, nullptr), destination);
    EXPECT_STREQ(destination, "");
    EXPECT_EQ(safeStrcpy(destination, "abc"), destination);
    EXPECT_STREQ(destination, "abc");
    EXPECT_EQ(safeStrcpy(destination, ""), destination);
    EXPECT_STREQ(destination, "");

    EXPECT_EQ(cStrToString(nullptr), "");
    EXPECT_EQ(cStrToString(""), "");
    EXPECT_EQ(cStrToString("a b"), "a b");
}

// A tab or newline counts as content, and the empty string counts as blank. The result is compared
// as exactly 1 or 0.
TEST(Conversions, IsBlankStringCountsOnlySpaces) {
    const struct {
        const char* text;
        int blank;
    } cases[] = {
        {"", 1}, {"   ", 1}, {" ", 1}, {" a", 0}, {"a ", 0}, {"\t", 0}, {"  \n", 0}, {"0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isBlankString(c.text), c.blank);
    }
}

// The text has no leading zeros, so 0x0000ABCD becomes "ABCD", but zero itself still yields one
// digit.
TEST(Conversions, UintToHexString) {
    const struct {
        std::uint32_t value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {9, "9"},
        {10, "A"},
        {255, "FF"},
        {0x10, "10"},
        {0xDEADBEEF, "DEADBEEF"},
        {0x0000ABCD, "ABCD"},
        {0xFFFFFFFF, "FFFFFFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char destination[12];
        std::memset(destination, kUnwritten, sizeof destination);
        EXPECT_EQ(uintToHexString(destination, c.value), destination);
        EXPECT_STREQ(destination, c.text);
    }
}

TEST(Conversions, HexTables) {
    // The table runs from '0' (48) to 'f' (102), which is 102 - 48 + 1 = 55 entries.
    EXPECT_EQ(sizeof hexDigitValues, 55u);
    EXPECT_STREQ(hexDigits, "0123456789ABCDEF");
    // Sixteen digits and the terminator.
    EXPECT_EQ(sizeof hexDigits, 17u);
}

// Every character code, checked against the digits' meaning.
TEST(Conversions, HexCharToValueForEveryCharacter) {
    for (int code = 0; code < 256; ++code) {
        // Where char is signed, codes from 128 up become negative here, so the function also meets
        // negative arguments.
        char character = static_cast<char>(code);
        // A character that is no hex digit gives 0, the same as '0'; the result alone cannot tell
        // them apart.
        int expected = 0;
        if (code >= '0' && code <= '9') expected = code - '0';
        if (code >= 'A' && code <= 'F') expected = code - 'A' + 10;
        if (code >= 'a' && code <= 'f') expected = code - 'a' + 10;
        SCOPED_TRACE(code);
        EXPECT_EQ(hexCharToValue(character), expected);
        // Outside this range the index would leave the table. Inside it, the gaps between the
        // digit ranges, such as ':', must hold 0.
        if (code >= '0' && code <= 'f') {
            EXPECT_EQ(hexDigitValues[code - '0'], expected);
        }
    }
}

// Covers the direct neighbours of the digit ranges, where an off-by-one bound would show: '/' and
// ':' around the decimal digits, '@' and 'G' around the uppercase letters, '`' and 'g' around the
// lowercase ones.
TEST(Conversions, HexCharToValueEdges) {
    const struct {
        char character;
        int value;
    } cases[] = {
        {'f', 15}, {'F', 15}, {'g', 0},  {'G', 0},    {'/', 0},    {':', 0},
        {'@', 0},  {'`', 0},  {'\0', 0}, {'\xFF', 0}, {'\x80', 0},  // codes below '0' wrap to large
                                                                    // indices
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.character));
        EXPECT_EQ(hexCharToValue(c.character), c.value);
    }
}

// Values above 15 give '0' instead of being reduced to their low four bits; 255 tells the two
// apart, since masking would give 'F'.
TEST(Conversions, ValueToHexChar) {
    const struct {
        unsigned value;
        char character;
    } cases[] = {
        {0, '0'}, {9, '9'}, {10, 'A'}, {15, 'F'}, {16, '0'}, {255, '0'}, {0xFFFFFFFF, '0'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(valueToHexChar(c.value), c.character);
    }
}

TEST(Conversions, HexStringToBytes) {
    const struct {
        const char* text;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"", {}},
        {"1A2", {0x1A, 0x20}},  // odd length: the last digit fills the high half
        {"7", {0x70}},
        {"zz", {0x00}},  // no hex digits count as 0
        {"g1", {0x01}},
        {"ff00", {0xFF, 0x00}},
        {"aBcD", {0xAB, 0xCD}},
        {"0123456789abcdef", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char bytes[16];
        std::memset(bytes, kUnwritten, sizeof bytes);
        // The result counts characters read, not bytes written: "1A2" returns 3 but fills 2 bytes.
        EXPECT_EQ(hexStringToBytes(c.text, bytes), static_cast<int>(std::strlen(c.text)));
        EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + c.bytes.size()), c.bytes);
        EXPECT_EQ(bytes[c.bytes.size()], kUnwritten) << "wrote past (n + 1) / 2 bytes";
    }
}

// Lengths around and beyond the range of a 16-bit position counter.
TEST(Conversions, HexStringToBytesTakesAnyLength) {
    for (std::size_t length : {65533u, 65534u, 65535u, 65536u, 65537u, 140001u}) {
        SCOPED_TRACE(length);
        std::string text;
        // Since 7 and 16 share no factor, the text runs through all sixteen digits before it
        // repeats (0, 7, E, 5, ...), so a shifted or skipped position changes the bytes.
        for (std::size_t i = 0; i < length; ++i) text += hexDigits[(i * 7) % 16];
        // One byte more than the output needs: length 65535 fills 32768 bytes, and the last of the
        // 32769 is the guard.
        std::vector<unsigned char> bytes((length + 1) / 2 + 1, kUnwritten);
        EXPECT_EQ(hexStringToBytes(text.c_str(), bytes.data()), static_cast<int>(length));
        // Collected into one flag so that a mistake gives one failure per length instead of
        // thousands.
        bool allRight = true;
        for (std::size_t i = 0; i < length; i += 2) {
            unsigned high = (i * 7) % 16;
            // An odd length leaves the last low half without a digit, and it must then be 0.
            unsigned low = i + 1 < length ? ((i + 1) * 7) % 16 : 0;
            allRight = allRight && bytes[i / 2] == high * 16 + low;
        }
        EXPECT_TRUE(allRight);
        EXPECT_EQ(bytes.back(), kUnwritten);
    }
}

TEST(Conversions, BytesToHexString) {
    const struct {
        std::vector<unsigned char> bytes;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{0x0F, 0xA0}, "0FA0"},
        {{0x00}, "00"},
        {{0xDE, 0xAD, 0xBE, 0xEF}, "DEADBEEF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The longest row needs 8 digits and a terminator, which leaves index 9 for the guard
        // check.
        char text[16];
        std::memset(text, kUnwritten, sizeof text);
        bytesToHexString(c.bytes.data(), static_cast<std::uint16_t>(c.bytes.size()), text);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(text[std::strlen(c.text) + 1], kUnwritten);
    }
}

TEST(Conversions, EveryByteToHexAndBack) {
    std::vector<unsigned char> bytes;
    std::string expected;
    for (int value = 0; value < 256; ++value) {
        bytes.push_back(static_cast<unsigned char>(value));
        char pair[3];
        // snprintf supplies the expected digits independently of the functions under test.
        std::snprintf(pair, sizeof pair, "%02X", value);
        expected += pair;
    }
    // Two digits for each of the 256 bytes and a terminator, 513 characters.
    std::vector<char> text(2 * bytes.size() + 1);
    bytesToHexString(bytes.data(), static_cast<std::uint16_t>(bytes.size()), text.data());
    EXPECT_EQ(std::string(text.data()), expected);
    std::vector<unsigned char> back(bytes.size());
    EXPECT_EQ(hexStringToBytes(text.data(), back.data()), 512);
    EXPECT_EQ(back, bytes);
}

// The numbers differ by host; the bytes in memory are little-endian on every host.
TEST(Conversions, ToLittleEndian) {
    const struct {
        std::uint32_t value;
        std::uint32_t onBigEndian;
        unsigned char inMemory[4];
    } cases32[] = {
        {0x11223344, 0x44332211, {0x44, 0x33, 0x22, 0x11}},
        {0x000000FF, 0xFF000000, {0xFF, 0x00, 0x00, 0x00}},
        {0x80000001, 0x01000080, {0x01, 0x00, 0x00, 0x80}},
        {0, 0, {0, 0, 0, 0}},
    };
    for (const auto& c : cases32) {
        SCOPED_TRACE(c.value);
        std::uint32_t converted = toLittleEndian32(c.value);
        EXPECT_EQ(converted, kBigEndianHost ? c.onBigEndian : c.value);
        EXPECT_EQ(std::memcmp(&converted, c.inMemory, sizeof converted), 0);
        // A second conversion restores the value on either host: it is the identity on a
        // little-endian one and a byte swap on a big-endian one.
        EXPECT_EQ(toLittleEndian32(converted), c.value);
    }
    const struct {
        std::uint16_t value;
        std::uint16_t onBigEndian;
        unsigned char inMemory[2];
    } cases16[] = {
        {0x1122, 0x2211, {0x22, 0x11}},
        {0x00FF, 0xFF00, {0xFF, 0x00}},
        {0x8001, 0x0180, {0x01, 0x80}},
    };
    for (const auto& c : cases16) {
        SCOPED_TRACE(c.value);
        std::uint16_t converted = toLittleEndian16(c.value);
        EXPECT_EQ(converted, kBigEndianHost ? c.onBigEndian : c.value);
        // Comparing memory checks the stored order directly, without the host-dependent choice
        // made above.
        EXPECT_EQ(std::memcmp(&converted, c.inMemory, sizeof converted), 0);
        EXPECT_EQ(toLittleEndian16(converted), c.value);
    }
}

}  // namespace
