/*
 * Drives XmlOperator through its public calls against real files and checks what each call leaves
 * behind: the return code (1 or -1), the bytes on disk, the document in memory and the log. Most
 * tests write a small XML text to one path, open it through the fixture and then query or edit it.
 * The operator carries the state between calls, the document and its file name, so an edit is
 * saved to the file opened last. Where a test needs element pointers, it takes them from a copy of
 * the document.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DeviceConstants.h"
#include "DeviceSandbox.h"
#include "DeviceTest.h"
#include "xml/XmlOperator.h"

using namespace testsupport;

namespace {

const std::string kFile = "/home/test.xml";

// GoogleTest builds a new fixture object for each test, so xml_ starts every test with nothing
// opened.
class XmlOperatorTest : public DeviceTest {
protected:
    // Opens xml written to kFile.
    void open(const std::string& xml) {
        writeFile(kFile, xml);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(xml_.openXml(kFile), 1);
    }
    XmlOperator xml_;
};

// Turns both a null element and an absent attribute into "(none)", so a failed search can be
// compared as a string; building a std::string from a null pointer is undefined.
std::string attribute(TiXmlElement* element, const char* name) {
    const char* value = element ? element->Attribute(name) : nullptr;
    return value ? value : "(none)";
}

TEST_F(XmlOperatorTest, MissingFileFailsLogsAndKeepsName) {
    EXPECT_EQ(xml_.openXml("/home/missing.xml"), -1);
    std::string value = "untouched";
    EXPECT_EQ(xml_.queryNodeTextValue("a", value), -1);
    EXPECT_EQ(value, "untouched");
    // The second message carries the path of the open that failed, so the name is stored even
    // though no document was loaded.
    EXPECT_EQ(logMessages(),
              (std::vector<std::string>{
                  "ERROR: XmlOperator::openXml\t open file /home/missing.xml error",
                  "ERROR: ::queryNodeTextValue() pRootEle[/home/missing.xml] is null"}));
}

TEST_F(XmlOperatorTest, EmptyNameAndMalformedFileFail) {
    EXPECT_EQ(xml_.openXml(""), -1);
    writeFile(kFile, "<a><b></a>");
    EXPECT_EQ(xml_.openXml(kFile), -1);
    EXPECT_EQ(logMessages(), (std::vector<std::string>{
                                 "ERROR: XmlOperator::openXml\t open file  error",
                                 "ERROR: XmlOperator::openXml\t open file /home/test.xml error"}));
}

TEST_F(XmlOperatorTest, OperationsWithoutDocumentFail) {
    std::string value = "kept";
    TiXmlElement* found = nullptr;
    EXPECT_EQ(xml_.queryNodeTextValue("a", value), -1);
    EXPECT_EQ(xml_.setNodeTextValue("a", "x"), -1);
    EXPECT_EQ(xml_.findNode(nullptr, "a", found), -1);
    EXPECT_EQ(value, "kept");
    // Before any open the same query fails silently; after a failed open it logs.
    EXPECT_TRUE(logMessages().empty());
    testing::internal::CaptureStdout();
    xml_.printXml();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(xml_.getDocument().FirstChild(), nullptr);
}

TEST_F(XmlOperatorTest, CreateXmlWritesDeclarationOnlyAndHasNoRoot) {
    writeFile(kFile, "<old>content</old>\n");
    EXPECT_EQ(xml_.createXml(kFile), 1);
    EXPECT_EQ(readFile(kFile), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n");
    std::string value;
    // The new document holds a declaration but no element, so the query finds no root.
    EXPECT_EQ(xml_.queryNodeTextValue("old", value), -1);
    EXPECT_EQ(logMessages(), std::vector<std::string>{
                                 "ERROR: ::queryNodeTextValue() pRootEle[/home/test.xml] is null"});
}

TEST_F(XmlOperatorTest, PrintXmlPrintsSavedForm) {
    open("<r>\n<a x='1'>t</a>\n</r>");
    testing::internal::CaptureStdout();
    xml_.printXml();
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "<r>\n    <a x=\"1\">t</a>\n</r>\n");
    // Setting the text it already has forces a save without changing the content, so the file can
    // be compared with the print.
    ASSERT_EQ(xml_.setNodeTextValue("a", "t"), 1);
    EXPECT_EQ(readFile(kFile), printed);
}

TEST_F(XmlOperatorTest, GetDocumentIsIndependentCopy) {
    open("<r><a>1</a></r>");
    TiXmlDocument copy = xml_.getDocument();
    // Removes the text "1" from the copy's a element; if nodes were shared, the query below would
    // yield "".
    copy.FirstChildElement()->FirstChildElement()->Clear();
    std::string value;
    ASSERT_EQ(xml_.queryNodeTextValue("a", value), 1);
    EXPECT_EQ(value, "1");
    EXPECT_EQ(readFile(kFile), "<r><a>1</a></r>");
}

TEST_F(XmlOperatorTest, FindNodeSearchesPreOrderFromStart) {
    open("<r id='root'><A id='a'><B id='inner'/></A><B id='later'/><c id='c'>B</c></r>");
    // The document owns its elements, so held must outlive root and each found pointer.
    TiXmlDocument held = xml_.getDocument();
    TiXmlElement* root = held.FirstChildElement();
    struct Case {
        const char* name;
        const char* expectedId;  // nullptr: not found
    };
    const Case cases[] = {
        {"r", "root"},                       // start itself
        {"B", "inner"},                      // all descendants of A before A's next sibling
        {"c", "c"},     {"later", nullptr},  // attribute values and text never match
        {"b", nullptr},                      // names are case-sensitive
    };
    // For "B" the search passes r and A, then meets inner inside A before it reaches later.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        TiXmlElement* found = nullptr;
        EXPECT_EQ(xml_.findNode(root, c.name, found), c.expectedId ? 1 : -1);
        EXPECT_EQ(attribute(found, "id"), c.expectedId ? c.expectedId : "(none)");
    }
    TiXmlElement* found = nullptr;
    // A's subtree holds only a B; c is a sibling of A and so lies outside the search.
    EXPECT_EQ(xml_.findNode(root->FirstChildElement("A"), "c", found), -1);  // no siblings
    EXPECT_EQ(xml_.findNode(nullptr, "r", found), -1);
    EXPECT_EQ(found, nullptr);
}

TEST_F(XmlOperatorTest, QueryNodeTextValueTable) {
    struct Case {
        const char* xml;
        const char* expected;
    };
    // The value is the element's first child if that is text or CDATA, otherwise "". So
    // "first<c/>more" gives "first", while "<c/>after" gives "".
    const Case cases[] = {
        {"<r><e/></r>", ""},
        {"<r><e></e></r>", ""},
        {"<r><e>plain</e></r>", "plain"},
        {"<r><e><c/>after</e></r>", ""},
        {"<r><e><!--note-->after</e></r>", ""},
        {"<r><e>first<c/>more</e></r>", "first"},
        {"<r><e><![CDATA[<raw>]]></e></r>", "<raw>"},
        {"<r><e>a &amp; b</e></r>", "a & b"},
        {"<e>root text</e>", "root text"},
        {"<r><x><e>deep</e></x><e>later</e></r>", "deep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        open(c.xml);
        // The preset tells an empty result that was written from a value left alone.
        std::string value = "old";
        EXPECT_EQ(xml_.queryNodeTextValue("e", value), 1);
        EXPECT_EQ(value, c.expected);
    }
    open("<r><a>1</a></r>");
    std::string value = "old";
    EXPECT_EQ(xml_.queryNodeTextValue("missing", value), -1);
    EXPECT_EQ(value, "old");
    EXPECT_TRUE(logMessages().empty());
}

TEST_F(XmlOperatorTest, SetNodeTextValueReplacesChildrenKeepsAttributesAndSaves) {
    open("<r><e k=\"v\">old<c>x</c><!--n--></e><e>second</e></r>");
    // Only the first e in document order changes; its text, child element and comment all give way
    // to one escaped text.
    ASSERT_EQ(xml_.setNodeTextValue("e", "new & <value>"), 1);
    EXPECT_EQ(readFile(kFile),
              "<r>\n    <e k=\"v\">new &amp; &lt;value&gt;</e>\n    <e>second</e>\n</r>\n");
    ASSERT_EQ(xml_.setNodeTextValue("e", ""), 1);
    EXPECT_EQ(readFile(kFile), "<r>\n    <e k=\"v\"></e>\n    <e>second</e>\n</r>\n");
    std::string value = "old";
    EXPECT_EQ(xml_.queryNodeTextValue("e", value), 1);
    EXPECT_EQ(value, "");
}

TEST_F(XmlOperatorTest, SetNodeTextValueOfMissingElementChangesNothing) {
    const std::string original = "<r><a>1</a></r>";
    open(original);
    EXPECT_EQ(xml_.setNodeTextValue("b", "x"), -1);
    // A save would have spread the document over indented lines, so the unchanged compact form
    // shows that nothing was written.
    EXPECT_EQ(readFile(kFile), original);
    EXPECT_TRUE(logMessages().empty());
}

// Found by fuzzing: a text that is no UTF-8 made the saved UTF-8 file fail
// to load. It is refused and nothing changes.
TEST_F(XmlOperatorTest, SetNodeTextValueRefusesTextThatIsNoUtf8) {
    const std::string original = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><r><a>1</a></r>";
    open(original);
    // In UTF-8 \xE9 opens a three-byte character, and here no bytes follow it.
    EXPECT_EQ(xml_.setNodeTextValue("a", "caf\xE9"), -1);
    EXPECT_EQ(readFile(kFile), original);
    std::string value;
    EXPECT_EQ(xml_.queryNodeTextValue("a", value), 1);
    EXPECT_EQ(value, "1");
    EXPECT_TRUE(logMessages().empty());
}

TEST_F(XmlOperatorTest, ReopenDiscardsFirstDocument) {
    open("<r><a>1</a></r>");
    writeFile("/home/other.xml", "<s><a>2</a></s>");
    ASSERT_EQ(xml_.openXml("/home/other.xml"), 1);
    ASSERT_EQ(xml_.setNodeTextValue("a", "3"), 1);
    // Still in its compact form: the edit went only to the file opened second.
    EXPECT_EQ(readFile(kFile), "<r><a>1</a></r>");
    EXPECT_EQ(readFile("/home/other.xml"), "<s>\n    <a>3</a>\n</s>\n");
}

}  // namespace
