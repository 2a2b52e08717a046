/*
 * Checks formatValueRecord, which turns a byte record into a display's text and code, and
 * applyValueStatus, which replaces them according to the display's own status. makeRecord and
 * ownedDisplay build the inputs, the display with recognizable old contents so that a field
 * wrongly written or left alone shows. Two statuses are in play and must not be confused: the
 * first function reads bytes 1 and 2 of the record, the second reads display.status. Formatting
 * comes first and markers second, as the last test shows.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/ValueFormat.h"

namespace {

// Selects which expected text of a HostOrderCase applies.
constexpr bool kBigEndianHost = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
constexpr int kLittleEndian = 0;
// The one value that selects host order; the other values tested behave like kLittleEndian.
constexpr int kHostOrder = 1;

// A record of exactly the size callers supply: L + 3 bytes, or 3 for L <= 3.
// Bytes 3 to 5 hold a pattern that must never show.
std::vector<unsigned char> makeRecord(unsigned length, const std::vector<unsigned char>& value,
                                      unsigned char statusLow = 0, unsigned char statusHigh = 0) {
    // Byte 0 is L, followed by the status word with its low byte first, so the status nibble is
    // the top half of byte 2.
    std::vector<unsigned char> record = {static_cast<unsigned char>(length), statusLow, statusHigh};
    if (length <= 3) return record;
    // The value starts at offset 6. L counts these three bytes and the value but not the first
    // three, so a 1-byte value has L 4 and a record of 7 bytes.
    record.insert(record.end(), {0xEE, 0xEE, 0xEE});
    record.insert(record.end(), value.begin(), value.end());
    // Catches a table row whose L and value disagree; the value must have L - 3 bytes.
    EXPECT_EQ(record.size(), length + 3) << "test record with the wrong value size";
    return record;
}

// No terminator is added, so "abcd" with L 7 checks that the text ends by length when it holds no
// zero byte.
std::vector<unsigned char> bytesOf(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

// A display as its owner leaves it before formatting.
ValueDisplay ownedDisplay(std::uint16_t format) {
    ValueDisplay display;
    // Too large for the one-byte L of a record, so a length that was not copied is noticed.
    display.length = 999;
    display.status = 0xABCD;
    display.format = format;
    display.markerSet = 7;
    display.text = "old";
    display.code = "zz";
    return display;
}

struct FormatCase {
    const char* what;
    // L selects the kind of value: up to 3 there is none, 4, 5 and 7 are numbers of 1, 2 and 4
    // bytes, and the table's other lengths are byte strings.
    unsigned length;
    std::vector<unsigned char> value;
    // Bits 0 to 7 are the format code. For 1- and 2-byte decimals, bits 12 to 15 equal to 1 mean
    // signed: 0xFF is "-1" with 0x1005 but "255" with 0x2005. Four-byte decimals are signed
    // without consulting them.
    std::uint16_t format;
    const char* text;
};

// Little-endian records with status 0: the value tables row by row.
const FormatCase kFormatCases[] = {
    // No value.
    {"L 0", 0, {}, 0x00, ""},
    {"L 1", 1, {}, 0x07, ""},
    {"L 2", 2, {}, 0x05, ""},
    {"L 3", 3, {}, 0xE0, ""},
    // 1-byte numbers.
    {"hex", 4, {0x0A}, 0x07, "0A"},
    {"hex of 255", 4, {0xFF}, 0x07, "FF"},
    {"hex wins over signed", 4, {0xFF}, 0x1007, "FF"},
    {"two digits, 255", 4, {0xFF}, 0xF6, "N/A"},
    {"two digits, 7", 4, {0x07}, 0xF6, "07"},
    {"two digits, 0", 4, {0x00}, 0xF6, "00"},
    {"two digits, 123", 4, {123}, 0xF6, "123"},
    {"two digits ignore signed", 4, {0xFF}, 0x10F6, "N/A"},
    {"signed -1", 4, {0xFF}, 0x1005, "-1"},
    {"signed -128", 4, {0x80}, 0x1000, "-128"},
    {"signed 127", 4, {0x7F}, 0x1000, "127"},
    {"signed, bits 8-11 not read", 4, {0xFE}, 0x1F00, "-2"},
    {"bits 12-15 = 2 is unsigned", 4, {0xFF}, 0x2005, "255"},
    {"bits 12-15 = 3 is unsigned", 4, {0xFF}, 0x3000, "255"},
    {"unsigned", 4, {0xFF}, 0x0000, "255"},
    {"code 4 is decimal here", 4, {0x10}, 0x04, "16"},
    {"code 0xE0 is decimal here", 4, {0x10}, 0xE0, "16"},
    // 2-byte numbers, little-endian.
    {"hex", 5, {0x34, 0x12}, 0x07, "1234"},
    {"hex, leading zeros", 5, {0x0A, 0x00}, 0x07, "000A"},
    {"hex wins over signed", 5, {0xFF, 0xFF}, 0x1007, "FFFF"},
    {"unsigned", 5, {0x34, 0x12}, 0x00, "4660"},
    {"unsigned max", 5, {0xFF, 0xFF}, 0x00, "65535"},
    {"signed -1", 5, {0xFF, 0xFF}, 0x1000, "-1"},
    {"signed min", 5, {0x00, 0x80}, 0x1000, "-32768"},
    {"signed max", 5, {0xFF, 0x7F}, 0x1000, "32767"},
    {"bits 12-15 = 2 is unsigned", 5, {0xFF, 0xFF}, 0x2000, "65535"},
    {"code 0xF6 is decimal here", 5, {0xFF, 0x00}, 0xF6, "255"},
    // 4-byte numbers, little-endian.
    {"raw bytes", 7, {0xC0, 0xA8, 0x01, 0x02}, 0x04, "C0A80102"},
    {"hex", 7, {0x78, 0x56, 0x34, 0x12}, 0x07, "12345678"},
    {"eight hex digits", 7, {0x78, 0x56, 0x34, 0x12}, 0x26, "12345678"},
    {"eight hex digits, zeros", 7, {0x0F, 0x00, 0x00, 0x00}, 0x26, "0000000F"},
    {"text", 7, bytesOf("abcd"), 0x08, "abcd"},
    {"text to the zero byte", 7, {'a', 'b', 0, 'd'}, 0x08, "ab"},
    {"text, zero first", 7, {0, 'b', 'c', 'd'}, 0x08, ""},
    {"low half", 7, {0x05, 0x00, 0x03, 0x00}, 0x10, "5"},
    {"low half max", 7, {0xFF, 0xFF, 0xFF, 0xFF}, 0x10, "65535"},
    {"halves", 7, {0x05, 0x00, 0x03, 0x00}, 0x2F, "5-3"},
    {"halves max", 7, {0xFF, 0xFF, 0xFF, 0xFF}, 0x2F, "65535-65535"},
    {"version", 7, {0x34, 0x12, 0x00, 0x00}, 0xE0, "V1.2.32"},
    {"version with a letter", 7, {0x1F, 0x0A, 0x00, 0x00}, 0xE0, "V0.A.17"},
    {"version, high half and bit 0 hidden", 7, {0xFF, 0xFF, 0xFF, 0xFF}, 0xE0, "VF.F.F7"},
    {"version of the high half only", 7, {0x00, 0x00, 0x01, 0x00}, 0xE0, "V0.0.00"},
    {"signed -1", 7, {0xFF, 0xFF, 0xFF, 0xFF}, 0x00, "-1"},
    {"signed min", 7, {0x00, 0x00, 0x00, 0x80}, 0x00, "-2147483648"},
    {"signed max", 7, {0xFF, 0xFF, 0xFF, 0x7F}, 0x00, "2147483647"},
    {"bits 12-15 not consulted", 7, {0xFF, 0xFF, 0xFF, 0xFF}, 0x2000, "-1"},
    {"code 5 is decimal here", 7, {0x01, 0x00, 0x00, 0x00}, 0x05, "1"},
    {"code 6 is decimal here", 7, {0x01, 0x00, 0x00, 0x00}, 0x06, "1"},
    {"code 0xF6 is decimal here", 7, {0xFF, 0x00, 0x00, 0x00}, 0xF6, "255"},
    // Byte strings.
    {"dump, code 5", 6, {0x01, 0x02, 0x03}, 0x05, "010203"},
    {"dump, code 6", 6, {0xAB, 0x00, 0xCD}, 0x06, "AB00CD"},
    {"dump, code 7", 6, {0xFF, 0x10, 0x00}, 0x07, "FF1000"},
    {"text", 6, bytesOf("abc"), 0x00, "abc"},
    {"text to the zero byte", 6, {'a', 0, 'c'}, 0x00, "a"},
    {"code 8 is text", 6, bytesOf("xyz"), 0x08, "xyz"},
    {"code 4 is text", 6, bytesOf("xyz"), 0x04, "xyz"},
    {"dump, L 8", 8, {0x00, 0xFF, 0x10, 0xAB, 0xCD}, 0x07, "00FF10ABCD"},
    {"text, L 8", 8, bytesOf("hello"), 0xE0, "hello"},
    {"dump, L 9", 9, {1, 2, 3, 4, 5, 6}, 0x05, "010203040506"},
};

// The version rows show the least obvious format. The bytes 34 12 00 00 are the number 0x1234: its
// hex digits 1, 2 and 3 are printed as they are, and the last is shifted right by one, 4 becoming
// 2, which gives "V1.2.32". In the same way 0x0A1F ends in 7, because F shifted is 7. The upper 16
// bits are not shown.
TEST(ValueFormat, FormatsEveryTableRow) {
    for (const FormatCase& c : kFormatCases) {
        SCOPED_TRACE(std::string(c.what) + ", L " + std::to_string(c.length));
        // The record status defaults to 0, so each row reaches the formatting.
        std::vector<unsigned char> record = makeRecord(c.length, c.value);
        ValueDisplay display = ownedDisplay(c.format);
        formatValueRecord(record.data(), display, kLittleEndian);
        EXPECT_EQ(display.text, c.text);
        // The code is rewritten even for records without a value.
        EXPECT_EQ(display.code, "00");
        EXPECT_EQ(display.length, c.length);
        // Only length, code and text are written.
        EXPECT_EQ(display.status, 0xABCD);
        EXPECT_EQ(display.format, c.format);
        EXPECT_EQ(display.markerSet, 7);
    }
}

TEST(ValueFormat, LongestByteStrings) {
    // The largest L that fits in its byte, which leaves 252 value bytes and a dump of 504 digits.
    const unsigned length = 255;
    std::vector<unsigned char> value(length - 3);
    std::string dump;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Runs from 1 to 252, so each byte differs and a misplaced one changes the dump.
        value[i] = static_cast<unsigned char>(i + 1);
        const char digits[] = "0123456789ABCDEF";
        dump += digits[value[i] >> 4];
        dump += digits[value[i] & 0xF];
    }
    std::vector<unsigned char> record = makeRecord(length, value);
    ValueDisplay display = ownedDisplay(0x05);
    formatValueRecord(record.data(), display, kLittleEndian);
    EXPECT_EQ(display.text, dump);
    EXPECT_EQ(display.length, 255);

    // With no zero byte among the 252 characters, only the length ends the text.
    record = makeRecord(length, std::vector<unsigned char>(length - 3, 'x'));
    display = ownedDisplay(0x00);
    formatValueRecord(record.data(), display, kLittleEndian);
    EXPECT_EQ(display.text, std::string(length - 3, 'x'));
}

// One byte sequence with the text expected on each kind of host. The bytes 34 12 are 0x3412 on a
// big-endian host and 0x1234 on a little-endian one. For halves the low one is printed first: 00
// 03 00 05 is 0x00030005 and "5-3" on the former, but 0x05000300 and "768-1280" on the latter.
struct HostOrderCase {
    unsigned length;
    std::vector<unsigned char> value;
    std::uint16_t format;
    const char* onBigEndian;
    const char* onLittleEndian;
};

// byteOrder 1: numbers as the host stores them. The device is big-endian.
const HostOrderCase kHostOrderCases[] = {
    {5, {0x34, 0x12}, 0x07, "3412", "1234"},
    {5, {0x00, 0x01}, 0x00, "1", "256"},
    {5, {0xFF, 0xFE}, 0x1000, "-2", "-257"},
    {7, {0x12, 0x34, 0x56, 0x78}, 0x07, "12345678", "78563412"},
    {7, {0x00, 0x00, 0x00, 0x80}, 0x00, "128", "-2147483648"},
    {7, {0x00, 0x03, 0x00, 0x05}, 0x2F, "5-3", "768-1280"},
    {7, {0x00, 0x00, 0x12, 0x34}, 0xE0, "V1.2.32", "V0.0.00"},
    // Raw bytes, single bytes and byte strings never depend on the order.
    {7, {0xC0, 0xA8, 0x01, 0x02}, 0x04, "C0A80102", "C0A80102"},
    {4, {0xFF}, 0x1005, "-1", "-1"},
    {6, {0x01, 0x02, 0x03}, 0x05, "010203", "010203"},
};

TEST(ValueFormat, HostOrderNumbers) {
    for (const HostOrderCase& c : kHostOrderCases) {
        SCOPED_TRACE(std::string(c.onBigEndian) + " on a big-endian host");
        std::vector<unsigned char> record = makeRecord(c.length, c.value);
        ValueDisplay display = ownedDisplay(c.format);
        formatValueRecord(record.data(), display, kHostOrder);
        EXPECT_EQ(display.text, kBigEndianHost ? c.onBigEndian : c.onLittleEndian);
        EXPECT_EQ(display.code, "00");
    }
}

// Byte order is compared with 1 exactly; a test for nonzero would take 2, -1 and 256 for host
// order.
TEST(ValueFormat, EveryByteOrderButOneMeansLittleEndianAndStatus) {
    for (int byteOrder : {0, 2, -1, 256}) {
        SCOPED_TRACE(byteOrder);
        std::vector<unsigned char> record = makeRecord(5, {0x34, 0x12});
        ValueDisplay display = ownedDisplay(0x07);
        formatValueRecord(record.data(), display, byteOrder);
        EXPECT_EQ(display.text, "1234");
        EXPECT_EQ(display.code, "00");

        // On a little-endian host the text above is the same for either order, so it cannot show
        // which was used. Status nibble 9 can: it counts for little-endian records and is ignored
        // in host order.
        record = makeRecord(5, {0x34, 0x12}, 0x00, 0x90);
        display = ownedDisplay(0x07);
        formatValueRecord(record.data(), display, byteOrder);
        EXPECT_EQ(display.code, "03");
        EXPECT_EQ(display.text, "");
    }
}

// Code "01" comes with two different outcomes: nibbles 1 to 4 keep the old text, while 8 and 10 to
// 15 empty it. Nibble 9 also empties it but has code "03". Nibbles 0, 5, 6 and 7 format the value
// as usual.
struct StatusCase {
    unsigned nibble;
    const char* code;
    bool textKept;  // otherwise formatted when code is "00", else emptied
};

// Every status nibble of a little-endian record.
const StatusCase kRecordStatusCases[] = {
    {0, "00", false},  {1, "01", true},   {2, "01", true},   {3, "01", true},
    {4, "01", true},   {5, "00", false},  {6, "00", false},  {7, "00", false},
    {8, "01", false},  {9, "03", false},  {10, "01", false}, {11, "01", false},
    {12, "01", false}, {13, "01", false}, {14, "01", false}, {15, "01", false},
};

TEST(ValueFormat, RecordStatusNibbles) {
    for (const StatusCase& c : kRecordStatusCases) {
        // The nibble is the top of byte 2; the other twelve bits do not count.
        for (unsigned char otherBits : {0x00, 0xFF}) {
            SCOPED_TRACE("nibble " + std::to_string(c.nibble) + ", other bits " +
                         std::to_string(otherBits));
            // For nibble 9 this gives status bytes 00 90 and then FF 9F; both must act the same.
            std::vector<unsigned char> record = makeRecord(
                4, {42}, otherBits, static_cast<unsigned char>(c.nibble << 4 | (otherBits & 0xF)));
            ValueDisplay display = ownedDisplay(0x00);
            formatValueRecord(record.data(), display, kLittleEndian);
            EXPECT_EQ(display.code, c.code);
            // Three outcomes: the old text is kept, the value 42 is formatted, or the text is
            // emptied.
            std::string expectedText = c.textKept ? "old" : std::string(c.code) == "00" ? "42" : "";
            EXPECT_EQ(display.text, expectedText);
            EXPECT_EQ(display.length, 4);
            // The record's status is not copied into the display, so whoever calls
            // applyValueStatus afterwards has to set display.status separately.
            EXPECT_EQ(display.status, 0xABCD);
            EXPECT_EQ(display.markerSet, 7);
        }
    }
}

TEST(ValueFormat, HostOrderIgnoresRecordStatus) {
    // Each of these would change the outcome in a little-endian record: 1 keeps the old text, 8
    // and 15 empty it, and 9 gives code "03".
    for (unsigned nibble : {1u, 8u, 9u, 15u}) {
        SCOPED_TRACE(nibble);
        std::vector<unsigned char> record =
            makeRecord(4, {5}, 0x00, static_cast<unsigned char>(nibble << 4));
        ValueDisplay display = ownedDisplay(0x00);
        formatValueRecord(record.data(), display, kHostOrder);
        EXPECT_EQ(display.code, "00");
        EXPECT_EQ(display.text, "5");
    }
}

TEST(ValueFormat, StatusReplacesFormattingButLengthIsCopied) {
    std::vector<unsigned char> record = makeRecord(7, {1, 2, 3, 4}, 0x00, 0x90);
    ValueDisplay display = ownedDisplay(0x00);
    formatValueRecord(record.data(), display, kLittleEndian);
    EXPECT_EQ(display.code, "03");
    EXPECT_EQ(display.text, "");
    EXPECT_EQ(display.length, 7);

    // Nibble 1 leaves the old text beside the new length, so the two need not belong together when
    // the code is "01".
    record = makeRecord(7, {1, 2, 3, 4}, 0x00, 0x10);
    display = ownedDisplay(0x00);
    formatValueRecord(record.data(), display, kLittleEndian);
    EXPECT_EQ(display.code, "01");
    EXPECT_EQ(display.text, "old");
    EXPECT_EQ(display.length, 7);
}

// One call of applyValueStatus: the first three fields are set before it, the others are expected
// after it. A display starts with code "zz" and text "old", so those in a row mean that the field
// was left alone.
struct ApplyCase {
    unsigned nibble;
    std::uint16_t format;
    std::uint16_t markerBefore;
    const char* code;
    const char* text;
    std::uint16_t markerAfter;
};

// Nibble 0 changes nothing, 1 shows "N/A", 2 to 4 set only the code, 5 to 7 write a marker and set
// markerSet, and 8 to 15 empty the text. For nibbles 5 and 7 the codes 0xF7, 0xF8 and 0xF9 replace
// the general marker with a lower limit; nibble 6 keeps "++" even with 0xF7. Nibble 1 differs from
// the record status, where it gives "01" and keeps the text.
const ApplyCase kApplyCases[] = {
    {0, 0x00, 0, "zz", "old", 0},
    {0, 0xF7, 0, "zz", "old", 0},
    {0, 0x00, 1, "zz", "old", 1},  // markerSet is never cleared
    {1, 0x00, 0, "00", "N/A", 0},
    {1, 0xF9, 0, "00", "N/A", 0},
    {2, 0x00, 0, "01", "old", 0},
    {3, 0xF8, 0, "01", "old", 0},
    {4, 0x00, 0, "01", "old", 0},
    {5, 0x00, 0, "00", "--", 1},
    {5, 0x10, 0, "00", "--", 1},
    {5, 0xF6, 0, "00", "--", 1},
    {5, 0xF7, 0, "00", "<0", 1},
    {5, 0xF8, 0, "00", "<-10", 1},
    {5, 0xF9, 0, "00", "<-80", 1},
    {5, 0x12F9, 0, "00", "<-80", 1},  // only bits 0-7 are the format code
    {5, 0xFA, 0, "00", "--", 1},
    {6, 0x00, 0, "00", "++", 1},
    {6, 0xF7, 0, "00", "++", 1},
    {7, 0x00, 0, "00", "**", 1},
    {7, 0x10, 0, "00", "**", 1},
    {7, 0xF7, 0, "00", "<0", 1},
    {7, 0xF8, 0, "00", "<-10", 1},
    {7, 0xF9, 0, "00", "<-80", 1},
    {8, 0x00, 0, "01", "", 0},
    {8, 0x00, 1, "01", "", 1},
    {9, 0xF7, 0, "03", "", 0},
    {10, 0x00, 0, "01", "", 0},
    {11, 0x00, 0, "01", "", 0},
    {12, 0xF8, 0, "01", "", 0},
    {13, 0x00, 0, "01", "", 0},
    {14, 0x00, 0, "01", "", 0},
    {15, 0xF9, 0, "01", "", 0},
};

TEST(ValueFormat, ApplyValueStatusEveryNibble) {
    for (const ApplyCase& c : kApplyCases) {
        // The low twelve bits of the status word do not count.
        for (std::uint16_t otherBits : {0x000, 0xFFF}) {
            SCOPED_TRACE("nibble " + std::to_string(c.nibble) + ", format " +
                         std::to_string(c.format) + ", other bits " + std::to_string(otherBits));
            ValueDisplay display;
            display.length = 4;
            // Here the status is a plain number, not two record bytes: nibble 5 gives 0x5000 and
            // 0x5FFF, which must act the same.
            display.status = static_cast<std::uint16_t>(c.nibble << 12 | otherBits);
            display.format = c.format;
            display.markerSet = c.markerBefore;
            display.text = "old";
            display.code = "zz";
            applyValueStatus(display);
            EXPECT_EQ(display.code, c.code);
            EXPECT_EQ(display.text, c.text);
            // Nibbles outside 5 to 7 leave markerSet as it was, so a 1 from earlier stays until
            // the display's owner resets it.
            EXPECT_EQ(display.markerSet, c.markerAfter);
            EXPECT_EQ(display.length, 4);
            EXPECT_EQ(display.format, c.format);
            EXPECT_EQ(display.status, static_cast<std::uint16_t>(c.nibble << 12 | otherBits));
        }
    }
}

TEST(ValueFormat, MarkersComeOnlyFromApplyValueStatus) {
    // Nibble 5 formats the value normally; applyValueStatus then sets the marker.
    std::vector<unsigned char> record = makeRecord(4, {0x05}, 0x00, 0x50);
    ValueDisplay display = ownedDisplay(0xF8);
    // Repeats the record's nibble by hand, since formatValueRecord does not carry it over.
    display.status = 0x5000;
    display.markerSet = 0;
    formatValueRecord(record.data(), display, kLittleEndian);
    // Format code 0xF8 has no effect on a 1-byte number here, which prints as a decimal; it
    // matters when the marker is chosen.
    EXPECT_EQ(display.text, "5");
    EXPECT_EQ(display.markerSet, 0);
    // Must follow the formatting: in the opposite order the formatted "5" would overwrite the
    // marker while markerSet stayed 1.
    applyValueStatus(display);
    EXPECT_EQ(display.text, "<-10");
    EXPECT_EQ(display.code, "00");
    EXPECT_EQ(display.markerSet, 1);
}

}  // namespace
