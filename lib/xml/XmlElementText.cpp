// Element lookup by name and the element-text operations of XmlOperator.
#include "DeviceConstants.h"
#include "log/DebugLog.h"
#include "xml/XmlOperator.h"
#include "xml/XmlStorable.h"

int XmlOperator::findNode(TiXmlElement* start, const std::string& name, TiXmlElement*& found) {
    if (start == nullptr) return -1;
    if (name == start->Value()) {
        found = start;
        return 1;
    }
    for (TiXmlElement* child = start->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (findNode(child, name, found) == 1) return 1;
    }
    return -1;
}

int XmlOperator::queryNodeTextValue(const std::string& name, std::string& value) {
    if (!document) return -1;
    TiXmlElement* root = rootElement();
    if (root == nullptr) {
        writeDebugLog(kDebugLogPath, "ERROR: ::%s() pRootEle[%s] is null\n", "queryNodeTextValue",
                      fileName.c_str());
        return -1;
    }
    TiXmlElement* found = nullptr;
    if (findNode(root, name, found) != 1) return -1;
    const char* text = found->GetText();
    value = text != nullptr ? text : "";
    return 1;
}

int XmlOperator::setNodeTextValue(const std::string& name, std::string value) {
    if (!document) return -1;
    TiXmlElement* found = nullptr;
    if (findNode(rootElement(), name, found) != 1) return -1;
    if (!isStorableText(value.c_str())) return -1;
    found->Clear();
    found->LinkEndChild(new TiXmlText(value.c_str()));
    return saveXml();
}
