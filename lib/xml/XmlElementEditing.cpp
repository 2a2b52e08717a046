// Structural edits of the held document and the operations that treat an
// element's attributes as a record (a map from attribute name to value).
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

// Sets the values the map gives for the element's attributes; -1, with
// nothing changed, when one of them could not be saved.
int overwriteAttributes(TiXmlElement& element,
                        const std::map<std::string, std::string>& attributes) {
    for (const TiXmlAttribute* attribute = element.FirstAttribute(); attribute != nullptr;
         attribute = attribute->Next()) {
        auto entry = attributes.find(attribute->Name());
        if (entry != attributes.end() && !isStorableText(entry->second.c_str())) return -1;
    }
    for (TiXmlAttribute* attribute = element.FirstAttribute(); attribute != nullptr;
         attribute = attribute->Next()) {
        auto entry = attributes.find(attribute->Name());
        if (entry != attributes.end()) attribute->SetValue(entry->second.c_str());
    }
    return 1;
}

}  // namespace

int XmlOperator::addNode(const TiXmlNode& node, TiXmlElement*& parent) {
    if (!document) return -1;
    TiXmlElement* root = rootElement();
    if (root == nullptr) return -1;
    // Checked first, so that a refusal leaves the document as it was: TinyXML
    // refuses a document as a child (and records that as an error of the held
    // document), and would save names and texts that it cannot read back.
    if (!isStorableNode(node)) return -1;
    if (parent == nullptr) parent = root;
    if (parent->InsertEndChild(node) == nullptr) return -1;
    return saveXml();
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
    if (!document) return -1;
    TiXmlElement* root = rootElement();
    if (root == nullptr) return -1;
    TiXmlElement* found = nullptr;
    if (findNode(root, name, found) != 1) return -1;
    TiXmlNode* owner = document.get();
    if (found != root) {
        TiXmlNode* parent = found->Parent();
        owner = parent != nullptr ? parent->ToElement() : nullptr;
        if (owner == nullptr) return -1;
    }
    if (!owner->RemoveChild(found)) return -1;
    return saveXml();
}

int XmlOperator::setNodeAttributeValues(const std::string& name,
                                        const std::map<std::string, std::string>& attributes) {
    if (!document) return -1;
    TiXmlElement* root = rootElement();
    if (root == nullptr) return -1;
    TiXmlElement* found = nullptr;
    if (findNode(root, name, found) != 1) return -1;
    if (overwriteAttributes(*found, attributes) != 1) return -1;
    return saveXml();
}

int XmlOperator::setNodeAttributeValues(const std::string& name, const std::string& attributeValue,
                                        const std::map<std::string, std::string>& attributes) {
    if (!document) return -1;
    TiXmlElement* root = rootElement();
    if (root == nullptr) return -1;
    TiXmlElement* found = nullptr;
    if (findNodeByAttributeValue(root, name, attributeValue, found) != 1) return -1;
    if (overwriteAttributes(*found, attributes) != 1) return -1;
    return saveXml();
}

int XmlOperator::findNodeByAttributeValue(TiXmlElement* start, const std::string& name,
                                          const std::string& attributeValue, TiXmlElement*& found) {
    if (start == nullptr) return -1;
    if (name == start->Value()) {
        for (const TiXmlAttribute* attribute = start->FirstAttribute(); attribute != nullptr;
             attribute = attribute->Next()) {
            if (attributeValue == attribute->Value()) {
                found = start;
                return 1;
            }
        }
    }
    for (TiXmlElement* child = start->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (findNodeByAttributeValue(child, name, attributeValue, found) == 1) return 1;
    }
    return -1;
}

int XmlOperator::queryNodeAttributes(const std::string& name,
                                     std::map<std::string, std::string>& attributes) {
    if (!document) return -1;
    TiXmlElement* root = rootElement();
    if (root == nullptr) return -1;
    TiXmlElement* found = nullptr;
    if (findNode(root, name, found) != 1) return -1;
    if (found->FirstAttribute() == nullptr) return -1;
    return copyAttributes(*found, attributes);
}

void XmlOperator::getNodeAttributes(TiXmlElement* element,
                                    std::map<std::string, std::string>& attributes) {
    copyAttributes(*element, attributes);
}
