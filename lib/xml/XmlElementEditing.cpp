// Structural edits of the held document and the operations that treat an
// element's attributes as a record (a map from attribute name to value).
#include <utility>
#include <vector>

#include "xml/XmlOperator.h"
#include "xml/XmlStorable.h"

namespace {

// Adds every attribute with a non-empty value; an entry already in the map
// keeps its value. 1 when at least one such attribute was met.
int copyAttributes(const TiXmlElement& element, std::map<std::string, std::string>& attributes) {
    int result = -1;
    for (const TiXmlAttribute* attribute = element.FirstAttribute(); attribute != nullptr;
         attribute = attribute->Next()) {
        if (attribute->Value()[0] == '\0') continue;
        attributes.insert({attribute->Name(), attribute->Value()});
        result = 1;
    }
    return result;
}

}  // namespace

int XmlOperator::addNode(const TiXmlNode& node, TiXmlElement*& parent) {
    TiXmlElement* root = rootElement();
    if (root == nullptr) return -1;
    // Checked first, so that a refusal leaves the document as it was: TinyXML
    // refuses a document as a child (and records that as an error of the held
    // document), and would save names and texts that it cannot read back.
    if (!isStorableNode(node)) return -1;
    if (parent == nullptr) parent = root;
    TiXmlNode* added = parent->InsertEndChild(node);
    if (added == nullptr) return -1;
    return saveOrUndo([owner = parent, added] { owner->RemoveChild(added); });
}

TiXmlElement XmlOperator::createNode(const std::string& name,
                                     const std::map<std::string, std::string>& attributes,
                                     const std::string& text) {
    TiXmlElement element(name.c_str());
    // An entry with the empty key (to TinyXML any key that starts with NUL)
    // is left out: an attribute needs a name, and TinyXML asserts, ending
    // the process, when it adds an attribute while one without a name exists.
    for (const auto& entry : attributes) {
        if (entry.first.c_str()[0] != '\0') {
            element.SetAttribute(entry.first.c_str(), entry.second.c_str());
        }
    }
    element.InsertEndChild(TiXmlText(text.c_str()));
    return element;
}

int XmlOperator::removeNode(const std::string& name) {
    TiXmlElement* found = elementNamed(name);
    if (found == nullptr) return -1;
    // The document itself for the root element.
    TiXmlNode* owner = found->Parent();
    TiXmlNode* next = found->NextSibling();
    const TiXmlElement removed(*found);
    if (owner == nullptr || !owner->RemoveChild(found)) return -1;
    return saveOrUndo([owner, next, &removed] {
        if (next != nullptr) {
            owner->InsertBeforeChild(next, removed);
        } else {
            owner->InsertEndChild(removed);
        }
    });
}

int XmlOperator::setNodeAttributeValues(const std::string& name,
                                        const std::map<std::string, std::string>& attributes) {
    return overwriteAttributes(elementNamed(name), attributes);
}

int XmlOperator::setNodeAttributeValues(const std::string& name, const std::string& attributeValue,
                                        const std::map<std::string, std::string>& attributes) {
    TiXmlElement* found = nullptr;
    if (findNodeByAttributeValue(rootElement(), name, attributeValue, found) != 1) return -1;
    return overwriteAttributes(found, attributes);
}

int XmlOperator::overwriteAttributes(TiXmlElement* element,
                                     const std::map<std::string, std::string>& attributes) {
    if (element == nullptr) return -1;
    for (const TiXmlAttribute* attribute = element->FirstAttribute(); attribute != nullptr;
         attribute = attribute->Next()) {
        auto entry = attributes.find(attribute->Name());
        if (entry != attributes.end() && !isStorableText(entry->second.c_str())) return -1;
    }
    std::vector<std::pair<TiXmlAttribute*, std::string>> previous;
    for (TiXmlAttribute* attribute = element->FirstAttribute(); attribute != nullptr;
         attribute = attribute->Next()) {
        auto entry = attributes.find(attribute->Name());
        if (entry == attributes.end()) continue;
        previous.emplace_back(attribute, attribute->Value());
        attribute->SetValue(entry->second.c_str());
    }
    return saveOrUndo([&previous] {
        for (const auto& [attribute, value] : previous) attribute->SetValue(value.c_str());
    });
}

int XmlOperator::queryNodeAttributes(const std::string& name,
                                     std::map<std::string, std::string>& attributes) {
    TiXmlElement* found = elementNamed(name);
    if (found == nullptr || found->FirstAttribute() == nullptr) return -1;
    return copyAttributes(*found, attributes);
}

void XmlOperator::getNodeAttributes(TiXmlElement* element,
                                    std::map<std::string, std::string>& attributes) {
    copyAttributes(*element, attributes);
}
