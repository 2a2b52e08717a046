#include <gtest/gtest.h>

#include <climits>

#include "util/Conversions.h"

namespace {

struct Case {
    const char* text;
    int base;
    unsigned long expected;
    long endOffset;  // where end points after the call, -1 when it must stay untouched
};

const Case kCases[] = {
    {nullptr, 10, 0, -1}, {"", 10, 0, -1},     {"   ", 10, 0, -1},
    {"  42", 10, 42, 4},  {"\t42", 10, 42, 3},  // the tab ends the blank scan; strtoul skips it
    {"1A", 16, 26, 2},    {"abc", 10, 0, 0},    // no digits: end at the text's start
    {"  \t", 10, 0, 0},                         // blanks then a tab go to strtoul, which writes end
    {"12abc", 10, 12, 2}, {"260", 10, 260, 3},
};

TEST(SafeStrtoul, Table) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        char sentinel = 0;
        char* end = &sentinel;
        EXPECT_EQ(safeStrtoul(c.text, &end, c.base), c.expected);
        if (c.endOffset < 0) {
            EXPECT_EQ(end, &sentinel);
        } else {
            EXPECT_EQ(end, c.text + c.endOffset);
        }
    }
}

TEST(SafeStrtoul, NullEndPointerAndOverflow) {
    EXPECT_EQ(safeStrtoul("7", nullptr, 10), 7u);
    EXPECT_EQ(safeStrtoul("999999999999999999999999", nullptr, 10), ULONG_MAX);
}

}  // namespace
