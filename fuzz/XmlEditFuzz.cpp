// XmlOperator's structural edits and attribute operations on arbitrary file
// content, driven by a short program in the input and checked against a
// plain model kept on a copy of the document. The device's CGIs edit their
// configuration files in place, and a file that no longer loads takes every
// setting in it along. So:
// - a change that reports 1 leaves a file that loads again, and, if the
//   document survived a save before, the file holds what the held document
//   holds;
// - a change is refused (-1, nothing changed) only for a name or text that
//   could not be stored, and a save is refused only for a document whose
//   printed form would not load.
//
// Input: the file content up to the first NUL; after it, the program. Each
// operation is one byte (modulo the number of operations) followed by the
// bytes its arguments take. A string argument is one byte: below 0xC0 it
// picks a name or value of the document or a fixed string, from 0xC0 on its
// low five bits give the length of a literal string that follows.
//
// Runs on a file in a private folder of the sandbox's /home (openXml logs to
// the device's fixed log path).
#include <tinyxml.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ElementOrder.h"
#include "FuzzSupport.h"
#include "xml/XmlFileReader.h"
#include "xml/XmlFileWriter.h"
#include "xml/XmlOperator.h"
#include "xml/XmlStorable.h"

namespace {

using AttributeMap = std::map<std::string, std::string>;

constexpr int kMaxOperations = 12;

const char* const kFixedStrings[] = {
    "",
    "a",
    "id",
    "name",
    "value",
    "x y",
    "<&>\"'",
    "&#x41;",
    "&#x",
    "\xC3\xA9",
    "\xC3",
    "\357\273\277bom",  // a byte-order mark first
    "  two  spaces ",
    "\t\n",
    "-->",
    "]]>",
    "_a.b-c:d",
    "1a",
};

class Program {
public:
    Program(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}
    bool done() const { return position >= size; }
    std::uint8_t next() { return position < size ? data[position++] : 0; }
    std::string literal(std::size_t length) {
        if (length > size - position) length = size - position;
        std::string text(reinterpret_cast<const char*>(data + position), length);
        position += length;
        return text;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

// What TinyXML keeps of a string: it takes character pointers.
std::string asCString(const std::string& text) { return std::string(text.c_str()); }

// Every element of the document, the top-level ones after the root too.
std::vector<TiXmlElement*> allElements(TiXmlDocument& document) {
    std::vector<TiXmlElement*> all;
    for (TiXmlElement* top = document.FirstChildElement(); top != nullptr;
         top = top->NextSiblingElement()) {
        std::vector<TiXmlElement*> below = fuzzsupport::elementsInOrder(top);
        all.insert(all.end(), below.begin(), below.end());
    }
    return all;
}

TiXmlElement* firstWithValue(TiXmlElement* start, const std::string& name,
                             const std::string& value) {
    for (TiXmlElement* element : fuzzsupport::elementsInOrder(start)) {
        if (name != element->Value()) continue;
        for (const TiXmlAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next()) {
            if (value == a->Value()) return element;
        }
    }
    return nullptr;
}

// An element text as TinyXML reads it back from a file: blanks, and the
// byte-order mark and U+FFFE and U+FFFF, skipped at the start, runs of
// blanks made one, the end trimmed; a text of white space alone (control
// characters such as tab come back from their character references) is
// dropped.
std::string asRead(const std::string& text) {
    std::size_t start = 0;
    for (;;) {
        if (start < text.size() && text[start] == ' ') {
            ++start;
        } else if (text.compare(start, 3, "\xEF\xBB\xBF") == 0 ||
                   text.compare(start, 3, "\xEF\xBF\xBE") == 0 ||
                   text.compare(start, 3, "\xEF\xBF\xBF") == 0) {
            start += 3;
        } else {
            break;
        }
    }
    std::string out;
    bool blank = false;
    for (std::size_t i = start; i < text.size(); ++i) {
        if (text[i] == ' ') {
            blank = true;
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += text[i];
    }
    if (out.find_first_not_of(" \t\n\v\f\r") == std::string::npos) out.clear();
    return out;
}

void field(std::string& out, const std::string& text) {
    out += std::to_string(text.size());
    out += ':';
    out += text;
}

// What of the document must survive a save and a load: every element with
// its depth, name, attributes in order, CDATA sections and texts (adjacent
// texts read back as one).
std::string signature(TiXmlDocument& document) {
    std::string out;
    for (TiXmlElement* top = document.FirstChildElement(); top != nullptr;
         top = top->NextSiblingElement()) {
        std::vector<std::pair<TiXmlElement*, int>> pending = {{top, 0}};
        while (!pending.empty()) {
            TiXmlElement* element = pending.back().first;
            int depth = pending.back().second;
            pending.pop_back();
            out += '<' + std::to_string(depth);
            field(out, element->ValueStr());
            for (const TiXmlAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next()) {
                out += '@';
                field(out, a->NameTStr());
                field(out, a->ValueStr());
            }
            std::string run;
            auto endRun = [&]() {
                std::string read = asRead(run);
                if (!read.empty()) {
                    out += '#';
                    field(out, read);
                }
                run.clear();
            };
            std::vector<TiXmlElement*> children;
            for (TiXmlNode* child = element->FirstChild(); child != nullptr;
                 child = child->NextSibling()) {
                const TiXmlText* text = child->ToText();
                if (text != nullptr && !text->CDATA()) {
                    run += text->ValueStr();
                    continue;
                }
                endRun();
                if (text != nullptr) {
                    out += '!';
                    field(out, text->ValueStr());
                }
                if (child->ToElement() != nullptr) children.push_back(child->ToElement());
            }
            endRun();
            for (auto c = children.rbegin(); c != children.rend(); ++c) {
                pending.push_back({*c, depth + 1});
            }
        }
    }
    return out;
}

// The document as SaveFile prints it, parsed again as a file is loaded.
// 1 when it loads, and then reread holds what it read.
bool loadsAfterSave(const TiXmlDocument& document, TiXmlDocument& reread) {
    std::string text;
    FUZZ_EXPECT(printXmlDocument(document, text));
    text.append(kXmlTextPadding, '\0');  // TinyXML may step past the end of a cut character
    reread.Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    return !reread.Error();
}

// Whether a save and a load keep the document as it is.
bool survivesSave(TiXmlDocument& document) {
    if (document.FirstChild() == nullptr) return true;
    TiXmlDocument reread;
    return loadsAfterSave(document, reread) && signature(reread) == signature(document);
}

class EditRun {
public:
    EditRun(const std::string& path, Program& program) : path(path), program(program) {}

    void run() {
        xml.openXml(path);
        for (int i = 0; i < kMaxOperations && !program.done(); ++i) step();
    }

private:
    // Names and values of the held document, then the fixed strings.
    std::string pick() {
        std::uint8_t choice = program.next();
        if (choice >= 0xC0) return program.literal(choice & 0x1F);
        TiXmlDocument document = xml.getDocument();
        std::vector<std::string> pool;
        for (TiXmlElement* element : allElements(document)) {
            pool.push_back(element->ValueStr());
            for (const TiXmlAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next()) {
                pool.push_back(a->NameTStr());
                pool.push_back(a->ValueStr());
            }
        }
        pool.insert(pool.end(), std::begin(kFixedStrings), std::end(kFixedStrings));
        return pool[choice % pool.size()];
    }

    AttributeMap pickMap() {
        AttributeMap map;
        int count = program.next() % 4;
        for (int i = 0; i < count; ++i) {
            std::string key = pick();
            map[key] = pick();
        }
        return map;
    }

    void step() {
        switch (program.next() % 9) {
            case 0:
                addUnder(false);
                break;
            case 1:
                addUnder(true);
                break;
            case 2:
                remove();
                break;
            case 3:
                setAttributes(false);
                break;
            case 4:
                setAttributes(true);
                break;
            case 5:
                findByValue();
                break;
            case 6:
                queryAttributes();
                break;
            case 7:
                getAttributes();
                break;
            default:
                setText();
        }
    }

    // The state before a change: the held document (the model, changed next
    // as the operation must change it, and its signature as it was), the
    // file, and whether the document survived a save.
    struct Before {
        explicit Before(EditRun& run)
            : model(run.xml.getDocument()),
              original(signature(model)),
              file(fuzzsupport::readFile(run.path)),
              stable(survivesSave(model)) {}
        TiXmlDocument model;
        std::string original;
        std::string file;
        bool stable;
    };

    void expectUnchanged(Before& before) {
        TiXmlDocument held = xml.getDocument();
        FUZZ_EXPECT(signature(held) == signature(before.model));
        FUZZ_EXPECT(fuzzsupport::readFile(path) == before.file);
    }

    // After the model took the change: the operation's result and the file.
    void expectChanged(Before& before, int result) {
        TiXmlDocument held = xml.getDocument();
        const std::string heldSignature = signature(held);
        if (result != 1) {
            // Only a save that would have left a file that does not load is
            // refused, and only for content that came from the file; file
            // and held document then both stay as they were.
            TiXmlDocument printed;
            FUZZ_EXPECT(result == -1);
            FUZZ_EXPECT(before.model.FirstChild() != nullptr &&
                        !loadsAfterSave(before.model, printed) && !before.stable);
            FUZZ_EXPECT(heldSignature == before.original);
            FUZZ_EXPECT(fuzzsupport::readFile(path) == before.file);
            return;
        }
        FUZZ_EXPECT(heldSignature == signature(before.model));
        // A document left without any node saves as an empty file, which
        // does not load: removing everything ends the file.
        XmlOperator reread;
        const int opened = reread.openXml(path);
        if (held.FirstChild() == nullptr) return;
        FUZZ_EXPECT(opened == 1);
        if (!before.stable) return;
        TiXmlDocument saved = reread.getDocument();
        FUZZ_EXPECT(signature(saved) == heldSignature);
    }

    // createNode: the name, the attributes in key order (an empty key, as
    // TinyXML sees keys, left out) and one text, all as C strings.
    void checkCreated(const TiXmlElement& element, const std::string& name,
                      const AttributeMap& attributes, const std::string& text) {
        FUZZ_EXPECT(element.ValueStr() == asCString(name));
        // Keys equal up to a NUL name the same attribute: the last value wins.
        std::vector<std::pair<std::string, std::string>> expected;
        for (const auto& entry : attributes) {
            const std::string key = asCString(entry.first);
            if (key.empty()) continue;
            if (!expected.empty() && expected.back().first == key) {
                expected.back().second = asCString(entry.second);
            } else {
                expected.push_back({key, asCString(entry.second)});
            }
        }
        const TiXmlAttribute* a = element.FirstAttribute();
        for (const auto& entry : expected) {
            FUZZ_EXPECT(a != nullptr && a->NameTStr() == entry.first &&
                        a->ValueStr() == entry.second);
            a = a->Next();
        }
        FUZZ_EXPECT(a == nullptr);
        const TiXmlNode* child = element.FirstChild();
        FUZZ_EXPECT(child != nullptr && child->ToText() != nullptr &&
                    child->ValueStr() == asCString(text) && child->NextSibling() == nullptr);
    }

    void addUnder(bool named) {
        const std::string name = pick();
        const AttributeMap attributes = pickMap();
        const std::string text = pick();
        const std::string parentName = named ? pick() : "";
        const TiXmlElement element = xml.createNode(name, attributes, text);
        checkCreated(element, name, attributes, text);

        Before before(*this);
        TiXmlElement* modelRoot = before.model.FirstChildElement();
        TiXmlElement* modelParent = modelRoot;
        TiXmlElement* parent = nullptr;
        if (named) {
            // A parent handle into the held document: only the lookups from
            // an element of it give one, so start from the root handle that
            // an earlier addNode returned.
            if (heldRoot == nullptr) return;
            modelParent = fuzzsupport::firstNamed(modelRoot, parentName);
            if (xml.findNode(heldRoot, parentName, parent) != 1) {
                FUZZ_EXPECT(modelParent == nullptr);
                return;
            }
            FUZZ_EXPECT(modelParent != nullptr && parent->ValueStr() == parentName);
        }
        TiXmlElement* const given = parent;

        const int result = xml.addNode(element, parent);
        if (modelRoot == nullptr || !isStorableNode(element)) {
            FUZZ_EXPECT(result == -1);
            FUZZ_EXPECT(parent == given);
            expectUnchanged(before);
            return;
        }
        if (!named) {
            FUZZ_EXPECT(parent != nullptr && parent->ValueStr() == modelRoot->ValueStr());
            heldRoot = parent;
        }
        // A refused save takes the node out again (expectChanged checks that).
        const TiXmlNode* added = parent->LastChild();
        FUZZ_EXPECT(result != 1 || (added != nullptr && added->ToElement() != nullptr &&
                                    added->ValueStr() == element.ValueStr()));
        modelParent->InsertEndChild(element);
        expectChanged(before, result);
    }

    void remove() {
        const std::string name = pick();
        Before before(*this);
        TiXmlElement* found = fuzzsupport::firstNamed(before.model.FirstChildElement(), name);

        const int result = xml.removeNode(name);
        if (found == nullptr) {
            FUZZ_EXPECT(result == -1);
            expectUnchanged(before);
            return;
        }
        // The root handle may point into what was removed.
        heldRoot = nullptr;
        found->Parent()->RemoveChild(found);
        expectChanged(before, result);
    }

    void setAttributes(bool byValue) {
        const std::string name = pick();
        const std::string value = byValue ? pick() : "";
        const AttributeMap attributes = pickMap();
        Before before(*this);
        TiXmlElement* root = before.model.FirstChildElement();
        TiXmlElement* found =
            byValue ? firstWithValue(root, name, value) : fuzzsupport::firstNamed(root, name);
        bool storable = true;
        for (TiXmlAttribute* a = found != nullptr ? found->FirstAttribute() : nullptr; a != nullptr;
             a = a->Next()) {
            auto entry = attributes.find(a->NameTStr());
            if (entry != attributes.end())
                storable = storable && isStorableText(entry->second.c_str());
        }

        const int result = byValue ? xml.setNodeAttributeValues(name, value, attributes)
                                   : xml.setNodeAttributeValues(name, attributes);
        if (found == nullptr || !storable) {
            FUZZ_EXPECT(result == -1);
            expectUnchanged(before);
            return;
        }
        for (TiXmlAttribute* a = found->FirstAttribute(); a != nullptr; a = a->Next()) {
            auto entry = attributes.find(a->NameTStr());
            if (entry != attributes.end()) a->SetValue(entry->second.c_str());
        }
        expectChanged(before, result);
    }

    void setText() {
        const std::string name = pick();
        const std::string value = pick();
        Before before(*this);
        TiXmlElement* found = fuzzsupport::firstNamed(before.model.FirstChildElement(), name);

        const int result = xml.setNodeTextValue(name, value);
        if (found == nullptr || !isStorableText(value.c_str())) {
            FUZZ_EXPECT(result == -1);
            expectUnchanged(before);
            return;
        }
        found->Clear();
        found->LinkEndChild(new TiXmlText(value.c_str()));
        expectChanged(before, result);
    }

    // The lookups use nothing of the held document: run them on a copy.
    void findByValue() {
        const std::string name = pick();
        const std::string value = pick();
        const std::uint8_t where = program.next();
        TiXmlDocument copy = xml.getDocument();
        std::vector<TiXmlElement*> elements = allElements(copy);
        TiXmlElement* start =
            where == 0 || elements.empty() ? nullptr : elements[where % elements.size()];
        TiXmlElement* expected = start != nullptr ? firstWithValue(start, name, value) : nullptr;

        TiXmlElement sentinel("unset");
        TiXmlElement* unset = &sentinel;
        TiXmlElement* found = unset;
        const int result = xml.findNodeByAttributeValue(start, name, value, found);
        FUZZ_EXPECT(result == (expected != nullptr ? 1 : -1));
        FUZZ_EXPECT(found == (expected != nullptr ? expected : unset));
    }

    // Attributes with non-empty values join the map; entries already there stay.
    static int modelCopy(const TiXmlElement& element, AttributeMap& map) {
        int result = -1;
        for (const TiXmlAttribute* a = element.FirstAttribute(); a != nullptr; a = a->Next()) {
            if (a->ValueStr().empty()) continue;
            map.insert({a->NameTStr(), a->ValueStr()});
            result = 1;
        }
        return result;
    }

    AttributeMap prefilledMap() {
        AttributeMap map;
        if (program.next() % 2 == 1) map[pick()] = "already there";
        return map;
    }

    void queryAttributes() {
        const std::string name = pick();
        AttributeMap attributes = prefilledMap();
        AttributeMap expected = attributes;
        TiXmlDocument copy = xml.getDocument();
        TiXmlElement* found = fuzzsupport::firstNamed(copy.FirstChildElement(), name);
        int expectedResult = -1;
        if (found != nullptr && found->FirstAttribute() != nullptr) {
            expectedResult = modelCopy(*found, expected);
        }

        FUZZ_EXPECT(xml.queryNodeAttributes(name, attributes) == expectedResult);
        FUZZ_EXPECT(attributes == expected);
    }

    void getAttributes() {
        const std::uint8_t which = program.next();
        AttributeMap attributes = prefilledMap();
        TiXmlDocument copy = xml.getDocument();
        std::vector<TiXmlElement*> elements = allElements(copy);
        if (elements.empty()) return;
        TiXmlElement* element = elements[which % elements.size()];
        AttributeMap expected = attributes;
        modelCopy(*element, expected);

        xml.getNodeAttributes(element, attributes);
        FUZZ_EXPECT(attributes == expected);
    }

    const std::string& path;
    Program& program;
    XmlOperator xml;
    TiXmlElement* heldRoot = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzsupport::privateDeviceDirectory() + "/settings.xml";
    const std::size_t contentSize = strnlen(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(contentSize));
    }
    const std::size_t programStart = contentSize < size ? contentSize + 1 : size;
    Program program(data + programStart, size - programStart);
    EditRun(path, program).run();
    unlink(path.c_str());
    return 0;
}
