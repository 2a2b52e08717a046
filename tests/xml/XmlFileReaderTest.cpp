#include <gtest/gtest.h>
#include <sys/mman.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ChildProcess.h"
#include "DeviceConstants.h"
#include "DeviceSandbox.h"
#include "DeviceTest.h"
#include "xml/XmlFileReader.h"
#include "xml/XmlOperator.h"

using namespace testsupport;

namespace {

const char kPath[] = "/home/read.xml";

std::string printed(const TiXmlDocument& document) {
    TiXmlPrinter printer;
    document.Accept(&printer);
    return printer.Str();
}

// Parses text with TinyXML from a buffer whose last byte is followed by an
// unreadable page, in a child: 0 when the parser stayed inside the buffer,
// 128 + SIGSEGV when it ran past it.
int parseAtPageEnd(const std::string& text) {
    ChildProcess child([&](ChildProcess&) {
        long page = sysconf(_SC_PAGESIZE);
        std::size_t pages = text.size() / page + 2;
        auto* region = static_cast<char*>(mmap(nullptr, pages * page, PROT_READ | PROT_WRITE,
                                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (region == MAP_FAILED) return 2;
        char* guard = region + (pages - 1) * page;
        if (mprotect(guard, page, PROT_NONE) != 0) return 3;
        char* start = guard - text.size();
        std::memcpy(start, text.data(), text.size());
        TiXmlDocument document;
        document.Parse(start, nullptr, TIXML_ENCODING_UNKNOWN);
        return 0;
    });
    return child.wait();
}

class XmlFileReader : public DeviceTest {};

// Whatever the file holds, the document is the one LoadFile makes.
TEST_F(XmlFileReader, LoadsLikeLoadFile) {
    static const std::string files[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<a><b x=\"1\">t</b></a>\n",
        "<a>\r\n<b>one\r\ntwo</b>\r\n</a>\r\n",  // CR LF
        "<a>\r<b>one\rtwo</b>\r</a>\r",          // lone CR
        "<a>x</a>\r",
        std::string("<a>x</a>\0<b/>", 13),  // cut at the NUL
        std::string("\0<a/>", 5),
        "\xef\xbb\xbf<a>\xc3\xa9</a>",  // byte-order mark
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n",
        "",
        "<a><b></a>",
        "not xml at all",
        "<a>&amp;&#x41;&lt;</a><!-- c --><second/>",
    };
    for (const std::string& content : files) {
        SCOPED_TRACE(content);
        writeFile(kPath, content);
        TiXmlDocument expected;
        bool loaded = expected.LoadFile(kPath, TIXML_ENCODING_UNKNOWN);
        TiXmlDocument document;
        EXPECT_EQ(loadXmlFile(document, kPath, TIXML_ENCODING_UNKNOWN), loaded ? 1 : -1);
        EXPECT_EQ(document.ErrorId(), expected.ErrorId());
        EXPECT_EQ(printed(document), printed(expected));
        EXPECT_STREQ(document.Value(), kPath);
    }
}

// The file is read in 4096-byte blocks: a CR LF split between two blocks is
// still one line end, and a CR that ends a block is still a line end.
TEST_F(XmlFileReader, LineEndsAcrossBlockBoundaries) {
    struct Case {
        std::size_t crAt;
        const char* after;
        const char* expected;
    };
    const Case cases[] = {
        {4095, "\nz", "\nz"},      // CR last in the first block, LF first in the next
        {4095, "z", "\nz"},        // lone CR at the end of a block
        {4094, "\nz", "\nz"},      // CR LF inside the first block
        {4096, "\n\nz", "\n\nz"},  // CR first in the second block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crAt);
        writeFile(kPath, std::string(c.crAt, 'x') + "\r" + c.after);
        std::string text;
        ASSERT_EQ(readXmlText(kPath, text), 1);
        EXPECT_EQ(text, std::string(c.crAt, 'x') + c.expected + std::string(kXmlTextPadding, '\0'));
    }
}

TEST_F(XmlFileReader, MissingFileFailsAsLoadFileDoes) {
    TiXmlDocument document;
    EXPECT_EQ(loadXmlFile(document, "/home/missing.xml", TIXML_ENCODING_UNKNOWN), -1);
    EXPECT_EQ(document.ErrorId(), TiXmlBase::TIXML_ERROR_OPENING_FILE);
    std::string text = "unchanged";
    EXPECT_EQ(readXmlText("/home/missing.xml", text), -1);
}

TEST_F(XmlFileReader, TextIsNormalisedAndPadded) {
    writeFile(kPath, std::string("a\r\nb\rc\n\0d", 10));
    std::string text;
    ASSERT_EQ(readXmlText(kPath, text), 1);
    EXPECT_EQ(text, "a\nb\nc\n" + std::string(kXmlTextPadding, '\0'));
}

// Found by fuzzing: a UTF-8 document that ends inside a multi-byte character
// made TinyXML read past LoadFile's buffer. The padded text keeps it inside.
TEST_F(XmlFileReader, CutUtf8CharacterAtTheEndIsNotReadPast) {
    static const char* const endings[] = {
        "\xef\xbb\xbf<a>\xf0",    "\xef\xbb\xbf<a>text\xf7",
        "\xef\xbb\xbf<a b='\xf4", "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<a>\xf0",
        "\xef\xbb\xbf<a>\xe0",
    };
    for (const char* content : endings) {
        SCOPED_TRACE(content);
        writeFile(kPath, content);
        std::string text;
        ASSERT_EQ(readXmlText(kPath, text), 1);
        EXPECT_EQ(parseAtPageEnd(text), 0);
    }
}

TEST_F(XmlFileReader, OpenXmlOfCutUtf8FileFailsAndLogs) {
    writeFile(kPath, "\xef\xbb\xbf<a>\xf0");
    XmlOperator xml;
    EXPECT_EQ(xml.openXml(kPath), -1);
    auto messages = logMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0],
              std::string("ERROR: XmlOperator::openXml\t open file ") + kPath + " error");
}

}  // namespace
