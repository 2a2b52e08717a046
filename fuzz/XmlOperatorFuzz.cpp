// XmlOperator on arbitrary file content: opening, the lookups by element name
// and the text change that export.cgi makes, checked against a plain model.
// A change must leave a file that opens again and holds what was set: the
// device's system information file is read by every request after it.
//
// Runs on a file in a private folder of the sandbox's /home (openXml logs to
// the device's fixed log path).
#include <tinyxml.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "ElementOrder.h"
#include "FuzzSupport.h"
#include "xml/XmlOperator.h"

namespace {

void checkLookups(XmlOperator& xml, TiXmlElement* root, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        TiXmlElement* expected = fuzzsupport::firstNamed(root, name);

        TiXmlElement* found = nullptr;
        int result = xml.findNode(root, name, found);
        FUZZ_EXPECT(result == (expected != nullptr ? 1 : -1));
        FUZZ_EXPECT(found == expected);

        std::string value = "unchanged";
        result = xml.queryNodeTextValue(name, value);
        if (expected == nullptr) {
            FUZZ_EXPECT(result == -1);
            FUZZ_EXPECT(value == "unchanged");
        } else {
            const char* text = expected->GetText();
            FUZZ_EXPECT(result == 1);
            FUZZ_EXPECT(value == (text != nullptr ? text : ""));
        }
    }
}

// Sets the element's text; the saved file must open again and read back.
void checkChange(XmlOperator& xml, const std::string& path, const std::string& name,
                 const std::string& value) {
    TiXmlDocument current = xml.getDocument();
    bool present = fuzzsupport::firstNamed(current.FirstChildElement(), name) != nullptr;
    const std::string before = fuzzsupport::readFile(path);

    int result = xml.setNodeTextValue(name, value);
    if (!present) {
        FUZZ_EXPECT(result == -1);
        FUZZ_EXPECT(fuzzsupport::readFile(path) == before);
        return;
    }
    FUZZ_EXPECT(result == 1);

    XmlOperator reread;
    FUZZ_EXPECT(reread.openXml(path) == 1);
    std::string readBack = "unchanged";
    FUZZ_EXPECT(reread.queryNodeTextValue(name, readBack) == 1);
    FUZZ_EXPECT(readBack == value);

    TiXmlDocument held = xml.getDocument();
    TiXmlDocument saved = reread.getDocument();
    FUZZ_EXPECT(fuzzsupport::elementsInOrder(held.FirstChildElement()).size() ==
                fuzzsupport::elementsInOrder(saved.FirstChildElement()).size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzsupport::privateDeviceDirectory() + "/curr_sys_info.xml";
    const std::string content(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }

    XmlOperator xml;
    int opened = xml.openXml(path);
    TiXmlDocument model = xml.getDocument();
    TiXmlElement* root = model.FirstChildElement();
    std::vector<TiXmlElement*> order = fuzzsupport::elementsInOrder(root);

    std::vector<std::string> names = {"outputDescFile", "", "a:b"};
    if (root != nullptr) {
        names.push_back(root->Value());
        names.push_back(order.back()->Value());
    }
    checkLookups(xml, root, names);
    if (root != nullptr) {
        TiXmlElement* found = nullptr;
        FUZZ_EXPECT(xml.findNode(root, root->Value(), found) == 1 && found == root);
    }

    // A document that did not load fully is never written back by the CGI.
    if (opened == 1) {
        checkChange(xml, path, "outputDescFile", "/home/exports/<a&b>\"'.bin");
        checkChange(xml, path, "outputDescFile", "");
        if (root != nullptr) checkChange(xml, path, order.back()->Value(), "x");
    }
    unlink(path.c_str());
    return 0;
}
