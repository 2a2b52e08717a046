// The names and texts XmlOperator lets into a document that it saves: only
// what TinyXML writes so that it reads it back the same.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

#include "xml/XmlStorable.h"

namespace {

struct StorableCase {
    const char* text;
    bool storable;
};

const StorableCase kNames[] = {
    {"a", true},
    {"_", true},
    {"_a.b-c:d", true},
    {"Item2", true},
    {"gr\303\266\303\237e", true},  // octal: a hex escape would take the e along
    {"\xE6\x97\xA5", true},
    {"a\xEF\xBB\xBF", true},  // a byte-order mark inside a name is a letter
    {"", false},
    {"1a", false},  // TinyXML takes a letter or '_' first
    {"-a", false},
    {".a", false},
    {":a", false},
    {"a b", false},  // read as an element a with an attribute b
    {"a\tb", false},
    {"a>b", false},
    {"a\"b", false},
    {"a=b", false},
    {"a/b", false},
    {"a&b", false},
    {"a;b", false},
    {"\357\273\277a", false},     // a byte-order mark, skipped like a blank before a name
    {"\357\277\277a", false},     // U+FFFF, skipped the same way
    {"\xC3", false},              // a UTF-8 character cut short
    {"caf\xE9", false},           // Latin-1
    {"\xC0\x80", false},          // overlong
    {"\xED\xA0\x80", false},      // a surrogate
    {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
};

const StorableCase kTexts[] = {
    {"", true},
    {"plain", true},
    {"<&>\"'", true},
    {"&#x41;", true},          // written as &amp;#x41;
    {"\t\n\r\x01\x7F", true},  // written as character references
    {"caf\xC3\xA9", true},
    {"\xF0\x9F\x98\x80", true},
    {"\xEF\xBB\xBF", true},
    {"caf\xE9", false},  // in a UTF-8 file \xE9 takes the next two bytes along
    {"\xC3", false},     // would take the closing quote along
    {"\x80", false},
    {"\xC3(", false},
    {"\xE2\x82", false},
    {"\xC0\xAF", false},
    {"\xED\xA0\x80", false},
    {"\xF5\x80\x80\x80", false},
};

// Prints the document and parses the print again, as a save and a load do.
bool loadsBack(const TiXmlDocument& document, TiXmlDocument& back) {
    TiXmlPrinter printer;
    document.Accept(&printer);
    back.Parse(printer.CStr(), nullptr, TIXML_ENCODING_UNKNOWN);
    return !back.Error();
}

TiXmlDocument utf8Document() {
    TiXmlDocument document;
    document.InsertEndChild(TiXmlDeclaration("1.0", "UTF-8", ""));
    return document;
}

TEST(XmlStorable, Names) {
    for (const StorableCase& c : kNames) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isStorableName(c.text), c.storable);
    }
}

TEST(XmlStorable, Texts) {
    for (const StorableCase& c : kTexts) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isStorableText(c.text), c.storable);
    }
}

// What is storable comes back from a UTF-8 file as it was.
TEST(XmlStorable, StorableNamesAndTextsLoadBackUnchanged) {
    for (const StorableCase& name : kNames) {
        if (!name.storable) continue;
        SCOPED_TRACE(name.text);
        TiXmlDocument document = utf8Document();
        TiXmlElement element(name.text);
        element.SetAttribute(name.text, "v");
        document.InsertEndChild(element);
        TiXmlDocument back;
        ASSERT_TRUE(loadsBack(document, back));
        ASSERT_NE(back.FirstChildElement(), nullptr);
        EXPECT_STREQ(back.FirstChildElement()->Value(), name.text);
        EXPECT_STREQ(back.FirstChildElement()->Attribute(name.text), "v");
    }
    for (const StorableCase& text : kTexts) {
        if (!text.storable) continue;
        SCOPED_TRACE(text.text);
        TiXmlDocument document = utf8Document();
        TiXmlElement element("e");
        element.SetAttribute("a", text.text);
        element.InsertEndChild(TiXmlText(text.text));
        document.InsertEndChild(element);
        TiXmlDocument back;
        ASSERT_TRUE(loadsBack(document, back));
        const TiXmlElement* loaded = back.FirstChildElement();
        ASSERT_NE(loaded, nullptr);
        EXPECT_STREQ(loaded->Attribute("a"), text.text);
        // An empty text and the byte-order mark are read as blanks.
        const char* read = loaded->GetText();
        EXPECT_STREQ(read != nullptr ? read : "",
                     std::string(text.text) == "\xEF\xBB\xBF" ? "" : text.text);
    }
}

// A cut character in a value of a UTF-8 file: what the refusal prevents.
TEST(XmlStorable, TextThatIsNoUtf8BreaksTheFile) {
    TiXmlDocument document = utf8Document();
    TiXmlElement element("e");
    element.SetAttribute("a", "\xC3");
    document.InsertEndChild(element);
    TiXmlDocument back;
    EXPECT_FALSE(loadsBack(document, back));
}

TEST(XmlStorable, NodesWithTheirWholeSubtree) {
    TiXmlElement good("group");
    good.SetAttribute("k", "v");
    TiXmlElement leaf("leaf");
    leaf.InsertEndChild(TiXmlText("caf\xC3\xA9"));
    good.InsertEndChild(leaf);
    TiXmlText cdata("<&> ]] >");
    cdata.SetCDATA(true);
    good.InsertEndChild(cdata);
    good.InsertEndChild(TiXmlComment("a -- b -"));
    EXPECT_TRUE(isStorableNode(good));

    // One bad part anywhere below refuses the whole node.
    TiXmlElement deepName = good;
    TiXmlElement bad("x y");
    deepName.FirstChildElement("leaf")->InsertEndChild(bad);
    EXPECT_FALSE(isStorableNode(deepName));

    TiXmlElement deepAttribute = good;
    deepAttribute.FirstChildElement("leaf")->SetAttribute("a", "caf\xE9");
    EXPECT_FALSE(isStorableNode(deepAttribute));

    TiXmlElement deepText = good;
    deepText.FirstChildElement("leaf")->InsertEndChild(TiXmlText("\xC3"));
    EXPECT_FALSE(isStorableNode(deepText));

    TiXmlText endOfCdata("a ]]> b");
    endOfCdata.SetCDATA(true);
    EXPECT_FALSE(isStorableNode(endOfCdata));
    EXPECT_FALSE(isStorableNode(TiXmlComment("a --> b")));

    // Printed without any escaping: nothing keeps them intact.
    EXPECT_FALSE(isStorableNode(TiXmlDeclaration("1.0", "UTF-8", "")));
    EXPECT_FALSE(isStorableNode(TiXmlUnknown()));
    EXPECT_FALSE(isStorableNode(TiXmlDocument()));
}

}  // namespace
