// The element search, and XmlOperator's lookups built on it.
#include "xml/XmlElementSearch.h"

#include "xml/XmlOperator.h"

// Keeps its place in one pointer and finds the way back through parent links, so depth costs no
// extra memory. matches must hold a callable when start is not null, since calling an empty
// std::function throws.
TiXmlElement* firstElementWhere(TiXmlElement* start,
                                const std::function<bool(const TiXmlElement&)>& matches) {
    TiXmlElement* element = start;
    while (element != nullptr) {
        if (matches(*element)) return element;
        if (TiXmlElement* child = element->FirstChildElement()) {
            element = child;
            continue;
        }
        // Up to the nearest element below start that has a next sibling; every
        // parent on the way is an element, since the walk went down from start.
        while (element != start && element->NextSiblingElement() == nullptr) {
            element = element->Parent()->ToElement();
        }
        // With start a holding b and d, and b holding c, the visits are a, b, c, d: at c the loop
        // climbs to b and this step moves to d; at d it climbs to a, which ends the search before
        // a sibling of a is seen.
        element = element == start ? nullptr : element->NextSiblingElement();
    }
    return nullptr;
}

TiXmlElement* firstElementNamed(TiXmlElement* start, const std::string& name) {
    return firstElementWhere(
        start, [&name](const TiXmlElement& element) { return name == element.Value(); });
}

int XmlOperator::findNode(TiXmlElement* start, const std::string& name, TiXmlElement*& found) {
    TiXmlElement* element = firstElementNamed(start, name);
    if (element == nullptr) return -1;
    found = element;
    return 1;
}

int XmlOperator::findNodeByAttributeValue(TiXmlElement* start, const std::string& name,
                                          const std::string& attributeValue, TiXmlElement*& found) {
    TiXmlElement* element = firstElementWhere(start, [&](const TiXmlElement& candidate) {
        if (name != candidate.Value()) return false;
        // One attribute with this value is enough, whatever its name; the comparison is exact, so
        // case and blanks count.
        for (const TiXmlAttribute* attribute = candidate.FirstAttribute(); attribute != nullptr;
             attribute = attribute->Next()) {
            if (attributeValue == attribute->Value()) return true;
        }
        return false;
    });
    if (element == nullptr) return -1;
    found = element;
    return 1;
}

TiXmlElement* XmlOperator::elementNamed(const std::string& name) const {
    return firstElementNamed(rootElement(), name);
}
