// Element editing and attribute maps of XmlOperator, checked on the file that
// each change saves. Fixtures are written on one line, unlike TinyXML's own
// indented form, so that any save shows in the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DeviceSandbox.h"
#include "DeviceTest.h"
#include "xml/XmlOperator.h"

using namespace testsupport;

namespace {

using Attributes = std::map<std::string, std::string>;

const char kPath[] = "/home/editing.xml";
const char kDeclaration[] = "<?xml version=\"1.0\" ?>";

class XmlEditingTest : public DeviceTest {
protected:
    // Writes the fixture, a declaration and content, and opens it.
    void open(const std::string& content) {
        fixture = kDeclaration + content;
        writeFile(kPath, fixture);
        ASSERT_EQ(xml.openXml(kPath), 1);
    }
    std::string saved() const { return readFile(kPath); }
    bool unsaved() const { return saved() == fixture; }
    // The held document as it would be saved.
    std::string held() {
        TiXmlPrinter printer;
        xml.getDocument().Accept(&printer);
        return printer.Str();
    }

    // The file of a case: untouched when it names no lines, else saved as those.
    void expectFile(const std::vector<std::string>& lines) const;

    XmlOperator xml;
    std::string fixture;
};

// TinyXML's saved form: the declaration, then the given lines.
std::string savedForm(const std::vector<std::string>& lines) {
    std::string text = std::string(kDeclaration) + "\n";
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

void XmlEditingTest::expectFile(const std::vector<std::string>& lines) const {
    if (lines.empty()) {
        EXPECT_TRUE(unsaved());
    } else {
        EXPECT_EQ(saved(), savedForm(lines));
    }
}

TEST_F(XmlEditingTest, AddNodeWithoutParentAppendsUnderRootAndHandsRootBack) {
    open("<config><a id=\"1\" /></config>");
    TiXmlElement node = xml.createNode("c", {{"z", "1"}, {"a", "2"}}, "t");
    TiXmlElement* parent = nullptr;
    EXPECT_EQ(xml.addNode(node, parent), 1);
    ASSERT_NE(parent, nullptr);
    EXPECT_STREQ(parent->Value(), "config");
    ASSERT_NE(parent->Parent(), nullptr);
    EXPECT_NE(parent->Parent()->ToDocument(), nullptr);
    TiXmlElement* root = parent;

    EXPECT_EQ(xml.addNode(xml.createNode("d", {}, ""), parent), 1);
    EXPECT_EQ(parent, root);
    EXPECT_EQ(node.Parent(), nullptr) << "a copy is inserted, the caller keeps its node";
    EXPECT_EQ(saved(), savedForm({"<config>", "    <a id=\"1\" />", "    <c a=\"2\" z=\"1\">t</c>",
                                  "    <d></d>", "</config>"}));
}

TEST_F(XmlEditingTest, AddNodeBelowGivenElementCopiesWholeSubtree) {
    open("<config><a id=\"1\"><b /></a><tail /></config>");
    TiXmlElement* root = nullptr;
    ASSERT_EQ(xml.addNode(xml.createNode("first", {}, "1"), root), 1);
    TiXmlElement* a = nullptr;
    ASSERT_EQ(xml.findNode(root, "a", a), 1);

    TiXmlElement group = xml.createNode("group", {{"k", "v"}}, "");
    group.InsertEndChild(xml.createNode("leaf", {{"n", "1"}}, "x"));
    TiXmlElement* handle = a;
    EXPECT_EQ(xml.addNode(group, handle), 1);
    EXPECT_EQ(handle, a);
    group.SetAttribute("k", "changed afterwards");

    EXPECT_EQ(saved(),
              savedForm({"<config>", "    <a id=\"1\">", "        <b />", "        <group k=\"v\">",
                         "            <leaf n=\"1\">x</leaf>", "        </group>", "    </a>",
                         "    <tail />", "    <first>1</first>", "</config>"}));
}

TEST_F(XmlEditingTest, AddNodeNeedsRootElementEvenWithParentGiven) {
    ASSERT_EQ(xml.createXml(kPath), 1);
    const std::string before = saved();
    TiXmlElement elsewhere("elsewhere");
    TiXmlElement* parent = &elsewhere;
    EXPECT_EQ(xml.addNode(xml.createNode("n", {}, ""), parent), -1);
    EXPECT_EQ(parent, &elsewhere);
    EXPECT_EQ(elsewhere.FirstChild(), nullptr);
    parent = nullptr;
    EXPECT_EQ(xml.addNode(xml.createNode("n", {}, ""), parent), -1);
    EXPECT_EQ(parent, nullptr);
    EXPECT_EQ(saved(), before);
}

// TinyXML cannot make a document a child. Reporting success there would
// claim a change that never happened.
TEST_F(XmlEditingTest, AddNodeRefusesWholeDocumentAndSavesNothing) {
    open("<config><a /></config>");
    const std::string before = held();
    TiXmlDocument other;
    other.Parse("<x />");
    TiXmlElement* parent = nullptr;
    EXPECT_EQ(xml.addNode(other, parent), -1);
    EXPECT_EQ(parent, nullptr);
    EXPECT_TRUE(unsaved());
    EXPECT_EQ(held(), before);
    EXPECT_FALSE(xml.getDocument().Error()) << "the refusal left an error in the held document";
    EXPECT_TRUE(logMessages().empty());
}

TEST_F(XmlEditingTest, CreateNodeBuildsFreeElementAndTouchesNothing) {
    open("<config />");
    TiXmlElement element = xml.createNode("n", {{"z", "1"}, {"a", "2"}, {"m", ""}}, "text");
    EXPECT_STREQ(element.Value(), "n");
    std::vector<std::string> order;
    for (const TiXmlAttribute* attribute = element.FirstAttribute(); attribute != nullptr;
         attribute = attribute->Next()) {
        order.push_back(std::string(attribute->Name()) + "=" + attribute->Value());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a=2", "m=", "z=1"}));
    ASSERT_NE(element.FirstChild(), nullptr);
    EXPECT_EQ(element.FirstChild(), element.LastChild());
    ASSERT_NE(element.FirstChild()->ToText(), nullptr);
    EXPECT_STREQ(element.FirstChild()->Value(), "text");
    EXPECT_EQ(element.Parent(), nullptr);

    TiXmlElement bare = xml.createNode("bare", {}, "");
    EXPECT_EQ(bare.FirstAttribute(), nullptr);
    ASSERT_NE(bare.FirstChild(), nullptr);
    ASSERT_NE(bare.FirstChild()->ToText(), nullptr);
    EXPECT_STREQ(bare.FirstChild()->Value(), "");
    EXPECT_EQ(bare.FirstChild(), bare.LastChild());

    EXPECT_TRUE(unsaved());
}

// Found by fuzzing: TinyXML adds an attribute before it names it and
// asserts that none is without a name, so an entry with the empty key ended
// the process as soon as createNode set the next one.
TEST_F(XmlEditingTest, CreateNodeLeavesOutAttributesWithoutName) {
    open("<config />");
    const Attributes attributes = {{"", "x"}, {std::string("\0k", 2), "y"}, {"id", "1"}};
    TiXmlElement element = xml.createNode("n", attributes, "t");
    ASSERT_NE(element.FirstAttribute(), nullptr);
    EXPECT_STREQ(element.FirstAttribute()->Name(), "id");
    EXPECT_STREQ(element.FirstAttribute()->Value(), "1");
    EXPECT_EQ(element.FirstAttribute()->Next(), nullptr);
    TiXmlElement* parent = nullptr;
    EXPECT_EQ(xml.addNode(element, parent), 1);
    EXPECT_EQ(saved(), savedForm({"<config>", "    <n id=\"1\">t</n>", "</config>"}));
}

struct UnstorableNodeCase {
    const char* what;
    std::string name;
    Attributes attributes;
    std::string text;
};

// Found by fuzzing: TinyXML saved any name and any bytes, and the file then
// failed to load, taking every setting in it along. Such a node is refused
// and nothing is changed.
TEST_F(XmlEditingTest, AddNodeRefusesNodesThatWouldNotLoadAgain) {
    const UnstorableNodeCase cases[] = {
        {"blank in the element name", "x y", {}, ""},
        {"empty element name", "", {}, ""},
        {"digit first", "1a", {}, ""},
        {"'>' in the element name", "a>b", {}, ""},
        {"quote in an attribute name", "n", {{"a\"b", "1"}}, ""},
        {"Latin-1 attribute value", "n", {{"a", "caf\xE9"}}, ""},
        {"Latin-1 text", "n", {}, "caf\xE9"},
        {"cut UTF-8 character", "n", {}, "\xC3"},
    };
    for (const UnstorableNodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        open("<config><a id=\"1\" /></config>");
        const std::string before = held();
        TiXmlElement* parent = nullptr;
        EXPECT_EQ(xml.addNode(xml.createNode(c.name, c.attributes, c.text), parent), -1);
        EXPECT_EQ(parent, nullptr);
        // Below a good element too.
        TiXmlElement group = xml.createNode("group", {}, "");
        group.InsertEndChild(xml.createNode(c.name, c.attributes, c.text));
        EXPECT_EQ(xml.addNode(group, parent), -1);
        EXPECT_TRUE(unsaved());
        EXPECT_EQ(held(), before);
    }
}

TEST_F(XmlEditingTest, AddNodeStoresWhatLoadsBackUnchanged) {
    open("<config />");
    TiXmlElement* parent = nullptr;
    const std::string value = "<&>\"' \t caf\xC3\xA9 &#x41;";
    ASSERT_EQ(
        xml.addNode(xml.createNode("gr\303\266\303\237e", {{"_a.b-c:d", value}}, value), parent),
        1);
    XmlOperator reread;
    ASSERT_EQ(reread.openXml(kPath), 1);
    Attributes attributes;
    EXPECT_EQ(reread.queryNodeAttributes("gr\303\266\303\237e", attributes), 1);
    EXPECT_EQ(attributes, (Attributes{{"_a.b-c:d", value}}));
    std::string text;
    EXPECT_EQ(reread.queryNodeTextValue("gr\303\266\303\237e", text), 1);
    EXPECT_EQ(text, value);
}

struct RemoveCase {
    const char* name;
    int result;
    std::vector<std::string> lines;  // the saved document; empty: file unchanged
};

TEST_F(XmlEditingTest, RemoveNodeTakesFirstInPreOrderWithSubtree) {
    const RemoveCase cases[] = {
        {"a", 1, {"<config>", "    <b name=\"outer\" />", "</config>"}},
        // The b inside a comes before the later sibling b.
        {"b", 1, {"<config>", "    <a id=\"1\" />", "    <b name=\"outer\" />", "</config>"}},
        {"c",
         1,
         {"<config>", "    <a id=\"1\">", "        <b name=\"inner\" />", "    </a>",
          "    <b name=\"outer\" />", "</config>"}},
        {"missing", -1, {}},
        {"name", -1, {}},  // an attribute name is no element
    };
    for (const RemoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        open("<config><a id=\"1\"><b name=\"inner\"><c /></b></a><b name=\"outer\" /></config>");
        EXPECT_EQ(xml.removeNode(c.name), c.result);
        expectFile(c.lines);
    }
}

TEST_F(XmlEditingTest, RemovingRootElementLeavesOtherTopLevelNodes) {
    open("<!-- settings --><config><a /></config><spare><a id=\"s\" /></spare>");
    EXPECT_EQ(xml.removeNode("config"), 1);
    EXPECT_EQ(saved(),
              savedForm({"<!-- settings -->", "<spare>", "    <a id=\"s\" />", "</spare>"}));

    // The next top-level element is the root element now.
    Attributes attributes;
    EXPECT_EQ(xml.queryNodeAttributes("a", attributes), 1);
    EXPECT_EQ(attributes, (Attributes{{"id", "s"}}));

    EXPECT_EQ(xml.removeNode("spare"), 1);
    const std::string withoutRoot = savedForm({"<!-- settings -->"});
    EXPECT_EQ(saved(), withoutRoot);

    // Without a root element every lookup and change fails and saves nothing.
    TiXmlElement* parent = nullptr;
    EXPECT_EQ(xml.addNode(xml.createNode("n", {}, ""), parent), -1);
    EXPECT_EQ(xml.removeNode("a"), -1);
    EXPECT_EQ(xml.setNodeAttributeValues("a", {{"id", "t"}}), -1);
    EXPECT_EQ(xml.setNodeAttributeValues("a", "s", {{"id", "t"}}), -1);
    EXPECT_EQ(xml.queryNodeAttributes("a", attributes), -1);
    EXPECT_EQ(xml.setNodeTextValue("a", "x"), -1);
    EXPECT_EQ(saved(), withoutRoot);
    EXPECT_TRUE(logMessages().empty());
}

struct SetByNameCase {
    const char* name;
    Attributes values;
    int result;
    std::vector<std::string> lines;  // empty: file unchanged
};

TEST_F(XmlEditingTest, SetNodeAttributeValuesOverwritesOnlyExistingAttributes) {
    const SetByNameCase cases[] = {
        {"item",
         {{"a", "new"}, {"c", ""}, {"zz", "never added"}},
         1,
         {"<config>", "    <item b=\"2\" a=\"new\" c=\"\" />", "    <item a=\"first only\" />",
          "    <plain />", "</config>"}},
        // Nothing to change: still saved.
        {"item",
         {{"zz", "1"}},
         1,
         {"<config>", "    <item b=\"2\" a=\"1\" c=\"3\" />", "    <item a=\"first only\" />",
          "    <plain />", "</config>"}},
        {"plain",
         {{"a", "1"}},
         1,
         {"<config>", "    <item b=\"2\" a=\"1\" c=\"3\" />", "    <item a=\"first only\" />",
          "    <plain />", "</config>"}},
        {"missing", {{"a", "1"}}, -1, {}},
    };
    for (const SetByNameCase& c : cases) {
        SCOPED_TRACE(c.name);
        open("<config><item b=\"2\" a=\"1\" c=\"3\" /><item a=\"first only\" /><plain /></config>");
        EXPECT_EQ(xml.setNodeAttributeValues(c.name, c.values), c.result);
        expectFile(c.lines);
    }
}

// Found by fuzzing: a value that is no UTF-8 was saved into the UTF-8 file,
// which then failed to load. It is refused before anything changes.
TEST_F(XmlEditingTest, SetNodeAttributeValuesRefusesValuesThatAreNoUtf8) {
    open("<config><item a=\"1\" b=\"2\" /></config>");
    const std::string before = held();
    EXPECT_EQ(xml.setNodeAttributeValues("item", {{"a", "new"}, {"b", "caf\xE9"}}), -1);
    EXPECT_EQ(xml.setNodeAttributeValues("item", "1", {{"a", "new"}, {"b", "\xC3"}}), -1);
    EXPECT_TRUE(unsaved());
    EXPECT_EQ(held(), before);

    // A value for an attribute the element lacks is ignored, whatever it holds.
    EXPECT_EQ(xml.setNodeAttributeValues("item", {{"a", "new"}, {"zz", "caf\xE9"}}), 1);
    EXPECT_EQ(saved(), savedForm({"<config>", "    <item a=\"new\" b=\"2\" />", "</config>"}));
}

struct SetByValueCase {
    const char* name;
    const char* value;
    Attributes values;
    int result;
    std::vector<std::string> lines;  // empty: file unchanged
};

TEST_F(XmlEditingTest, SetNodeAttributeValuesByAttributeValue) {
    const SetByValueCase cases[] = {
        // The first item in pre-order with a value "2" is the one inside group.
        {"item",
         "2",
         {{"v", "z"}},
         1,
         {"<config>", "    <item id=\"1\" v=\"a\" />", "    <group>",
          "        <item id=\"2\" v=\"z\" />", "    </group>", "    <item id=\"2\" v=\"c\" />",
          "</config>"}},
        // The value may stand in any attribute.
        {"item",
         "c",
         {{"id", "9"}},
         1,
         {"<config>", "    <item id=\"1\" v=\"a\" />", "    <group>",
          "        <item id=\"2\" v=\"b\" />", "    </group>", "    <item id=\"9\" v=\"c\" />",
          "</config>"}},
        {"item", "9", {{"v", "z"}}, -1, {}},
        {"group", "2", {{"v", "z"}}, -1, {}},  // the name must match too
        {"config", "", {{"v", "z"}}, -1, {}},
    };
    for (const SetByValueCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value);
        open(
            "<config><item id=\"1\" v=\"a\" /><group><item id=\"2\" v=\"b\" /></group>"
            "<item id=\"2\" v=\"c\" /></config>");
        EXPECT_EQ(xml.setNodeAttributeValues(c.name, c.value, c.values), c.result);
        expectFile(c.lines);
    }
}

struct FindCase {
    const char* name;
    const char* value;
    const char* foundId;  // id of the element found; null: not found
};

// Works on any element tree; the object's own document plays no part.
TEST_F(XmlEditingTest, FindNodeByAttributeValueSearchesPreOrder) {
    TiXmlDocument document;
    document.Parse(
        "<r id=\"root\" k=\"top\">"
        "<x id=\"outer\" k=\"no\" j=\"also no\"><x id=\"inner\" k=\"yes\" /></x>"
        "<y id=\"y\" k=\"yes\" /><x id=\"later\" k=\"yes\" /><e id=\"e\" a=\"\" />"
        "</r>");
    TiXmlElement* root = document.RootElement();
    ASSERT_NE(root, nullptr);
    const FindCase cases[] = {
        {"x", "yes", "inner"},  // the outer x has the name but not the value
        {"x", "also no", "outer"}, {"r", "top", "root"},
        {"r", "root", "root"},  // id is an attribute like any other
        {"y", "yes", "y"},         {"e", "", "e"},
        {"z", "yes", nullptr},     {"x", "maybe", nullptr},
        {"y", "no", nullptr},  // an x has it, but x is another name
        {"X", "yes", nullptr},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value);
        TiXmlElement sentinel("sentinel");
        TiXmlElement* found = &sentinel;
        int result = xml.findNodeByAttributeValue(root, c.name, c.value, found);
        if (c.foundId == nullptr) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(found, &sentinel);
        } else {
            EXPECT_EQ(result, 1);
            ASSERT_NE(found, &sentinel);
            EXPECT_STREQ(found->Attribute("id"), c.foundId);
        }
    }

    // Only start and what lies below it.
    TiXmlElement* inner = nullptr;
    ASSERT_EQ(xml.findNodeByAttributeValue(root, "x", "yes", inner), 1);
    TiXmlElement* found = nullptr;
    EXPECT_EQ(xml.findNodeByAttributeValue(inner, "y", "yes", found), -1);
    EXPECT_EQ(xml.findNodeByAttributeValue(nullptr, "x", "yes", found), -1);
    EXPECT_EQ(found, nullptr);
}

struct QueryCase {
    const char* name;
    Attributes before;
    int result;
    Attributes after;
};

TEST_F(XmlEditingTest, QueryNodeAttributesAddsNonEmptyValuesAndKeepsEntries) {
    open(
        "<config><e a=\"\" b=\"2\" /><allEmpty a=\"\" b=\"\" /><none />"
        "<second b=\"3\" c=\"4\" /><e b=\"later\" /></config>");
    const QueryCase cases[] = {
        {"e", {}, 1, {{"b", "2"}}},
        {"e", {{"b", "old"}, {"keep", "k"}}, 1, {{"b", "old"}, {"keep", "k"}}},
        {"allEmpty", {{"keep", "k"}}, -1, {{"keep", "k"}}},
        {"none", {{"keep", "k"}}, -1, {{"keep", "k"}}},
        {"missing", {{"keep", "k"}}, -1, {{"keep", "k"}}},
        {"second", {{"a", "x"}}, 1, {{"a", "x"}, {"b", "3"}, {"c", "4"}}},
        {"config", {}, -1, {}},
    };
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.name);
        Attributes attributes = c.before;
        EXPECT_EQ(xml.queryNodeAttributes(c.name, attributes), c.result);
        EXPECT_EQ(attributes, c.after);
    }
    EXPECT_TRUE(unsaved());
    EXPECT_TRUE(logMessages().empty());
}

TEST_F(XmlEditingTest, GetNodeAttributesOfAnyElement) {
    TiXmlDocument document;
    document.Parse("<r><e a=\"\" b=\"2\" c=\"3\" /><none /></r>");
    TiXmlElement* e = document.RootElement()->FirstChildElement("e");
    TiXmlElement* none = document.RootElement()->FirstChildElement("none");
    ASSERT_NE(e, nullptr);
    ASSERT_NE(none, nullptr);

    Attributes attributes = {{"c", "old"}, {"keep", "k"}};
    xml.getNodeAttributes(e, attributes);
    EXPECT_EQ(attributes, (Attributes{{"b", "2"}, {"c", "old"}, {"keep", "k"}}));
    xml.getNodeAttributes(none, attributes);
    EXPECT_EQ(attributes, (Attributes{{"b", "2"}, {"c", "old"}, {"keep", "k"}}));
}

TEST_F(XmlEditingTest, EveryOperationFailsWithoutDocument) {
    XmlOperator fresh;
    TiXmlElement* parent = nullptr;
    Attributes attributes = {{"keep", "k"}};
    EXPECT_EQ(fresh.addNode(fresh.createNode("n", {}, ""), parent), -1);
    EXPECT_EQ(parent, nullptr);
    EXPECT_EQ(fresh.removeNode("n"), -1);
    EXPECT_EQ(fresh.setNodeAttributeValues("n", {{"a", "1"}}), -1);
    EXPECT_EQ(fresh.setNodeAttributeValues("n", "1", {{"a", "1"}}), -1);
    EXPECT_EQ(fresh.queryNodeAttributes("n", attributes), -1);
    EXPECT_EQ(attributes, (Attributes{{"keep", "k"}}));
    EXPECT_TRUE(logMessages().empty());
}

struct ChangeCase {
    const char* what;
    std::function<int(XmlOperator&)> change;
    const char* saved;  // the file once the change could be written
};

// TinyXML's printed form of an XML text, to compare files written in
// different layouts.
std::string printedForm(const std::string& text) {
    TiXmlDocument document;
    document.Parse(text.c_str());
    TiXmlPrinter printer;
    document.Accept(&printer);
    return printer.Str();
}

// A change that cannot be written is reported, not passed off as saved, and
// leaves the held document as it was: -1 means nothing changed. Tried again
// once the file can be written, the same change is saved as it would have
// been the first time.
TEST_F(XmlEditingTest, FailedSaveIsReportedAndChangesNothing) {
    const ChangeCase cases[] = {
        {"addNode",
         [](XmlOperator& xml) {
             TiXmlElement* parent = nullptr;
             return xml.addNode(xml.createNode("n", {}, ""), parent);
         },
         "<config><a id=\"1\">t<b /></a><c /><n></n></config>"},
        {"removeNode", [](XmlOperator& xml) { return xml.removeNode("a"); },
         "<config><c /></config>"},
        {"removeNode of the root element",
         [](XmlOperator& xml) { return xml.removeNode("config"); }, ""},
        {"setNodeTextValue", [](XmlOperator& xml) { return xml.setNodeTextValue("a", "new"); },
         "<config><a id=\"1\">new</a><c /></config>"},
        {"setNodeAttributeValues by name",
         [](XmlOperator& xml) {
             return xml.setNodeAttributeValues("a", {{"id", "2"}});
         },
         "<config><a id=\"2\">t<b /></a><c /></config>"},
        {"setNodeAttributeValues by value",
         [](XmlOperator& xml) {
             return xml.setNodeAttributeValues("a", "1", {{"id", "2"}});
         },
         "<config><a id=\"2\">t<b /></a><c /></config>"},
    };
    const std::string directory = "/home/gone";
    const std::string path = directory + "/settings.xml";
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        resetDeviceState();
        ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
        writeFile(path, "<config><a id=\"1\">t<b /></a><c /></config>");
        ASSERT_EQ(xml.openXml(path), 1);
        const std::string before = held();
        // The file's directory disappears: nothing can be written there.
        ASSERT_EQ(unlink(path.c_str()), 0);
        ASSERT_EQ(rmdir(directory.c_str()), 0);
        EXPECT_EQ(c.change(xml), -1);
        EXPECT_EQ(held(), before);
        EXPECT_FALSE(fileExists(path));
        EXPECT_EQ(logMessages(),
                  (std::vector<std::string>{"ERROR: XmlOperator::saveXml\t save file " + path +
                                            " error"}));

        ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
        EXPECT_EQ(c.change(xml), 1);
        EXPECT_EQ(printedForm(readFile(path)), printedForm(c.saved));
    }
}

}  // namespace
