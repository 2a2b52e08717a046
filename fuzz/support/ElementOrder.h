// The independent model the XML fuzz targets check XmlOperator against: the
// elements of a tree in document order, found without recursion, and the
// first of a name among them.
#pragma once

#include <tinyxml.h>

#include <string>
#include <vector>

namespace fuzzsupport {

// start and its descendants in pre-order (an element before its children,
// all of them before its next sibling).
inline std::vector<TiXmlElement*> elementsInOrder(TiXmlElement* start) {
    std::vector<TiXmlElement*> order;
    std::vector<TiXmlElement*> pending;
    if (start != nullptr) pending.push_back(start);
    while (!pending.empty()) {
        TiXmlElement* element = pending.back();
        pending.pop_back();
        order.push_back(element);
        std::vector<TiXmlElement*> children;
        for (TiXmlElement* child = element->FirstChildElement(); child != nullptr;
             child = child->NextSiblingElement()) {
            children.push_back(child);
        }
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return order;
}

// The first element named name in that order, or nullptr.
inline TiXmlElement* firstNamed(TiXmlElement* start, const std::string& name) {
    for (TiXmlElement* element : elementsInOrder(start)) {
        if (name == element->Value()) return element;
    }
    return nullptr;
}

}  // namespace fuzzsupport
