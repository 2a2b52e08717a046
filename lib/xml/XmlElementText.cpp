// The element-text operations of XmlOperator.
#include "DeviceConstants.h"
#include "log/DebugLog.h"
#include "xml/XmlOperator.h"
#include "xml/XmlStorable.h"

int XmlOperator::queryNodeTextValue(const std::string& name, std::string& value) {
    // Logs only when a document is held but has no root element; without a document elementNamed
    // gives null and the -1 comes unlogged.
    if (document && rootElement() == nullptr) {
        writeDebugLog(kDebugLogPath, "ERROR: ::%s() pRootEle[%s] is null\n", "queryNodeTextValue",
                      fileName.c_str());
        return -1;
    }
    TiXmlElement* found = elementNamed(name);
    if (found == nullptr) return -1;
    const char* text = found->GetText();
    value = text != nullptr ? text : "";
    return 1;
}

int XmlOperator::setNodeTextValue(const std::string& name, std::string value) {
    TiXmlElement* found = elementNamed(name);
    if (found == nullptr || !isStorableText(value.c_str())) return -1;
    // A deep copy, taken before Clear deletes the children, so that a failed save can clone them
    // back; Clear leaves the attributes alone.
    const TiXmlElement before(*found);
    found->Clear();
    // LinkEndChild takes ownership of the new node, so it is not deleted here.
    found->LinkEndChild(new TiXmlText(value.c_str()));
    return saveOrUndo([found, &before] {
        found->Clear();
        for (const TiXmlNode* child = before.FirstChild(); child != nullptr;
             child = child->NextSibling()) {
            found->InsertEndChild(*child);
        }
    });
}
