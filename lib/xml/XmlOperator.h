// One XML file of the device held in memory as a TinyXML document. Lookups go
// by element name from the root element; every changing operation writes the
// whole document back to the file it was opened from. A changing operation
// that returns -1 leaves the held document as it was before the call, also
// when its save failed or was refused: memory never keeps a change that the
// file did not take. Users that share a file with other processes hold that
// file's Semaphore around open, change and destruction.
// Names and the 1/-1 results are the device's contract with its other programs: keep them.
#pragma once

#include <tinyxml.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

class XmlOperator {
public:
    XmlOperator();
    virtual ~XmlOperator();
    XmlOperator(const XmlOperator&) = delete;
    XmlOperator& operator=(const XmlOperator&) = delete;

    // Loads the file, replacing any held document. 1, or -1 (logged); after a
    // failure the empty or partly filled document stays held.
    int openXml(std::string fileName);
    // Writes a file holding only the declaration <?xml version="1.0"
    // encoding="UTF-8" ?> and opens it. -1 when it could not be written
    // (whatever the open then gave) or opened.
    int createXml(std::string fileName);
    // Prints the held document to standard output as it would be saved.
    void printXml();
    // A deep copy of the held document (an empty one when none is held).
    TiXmlDocument getDocument();

    // Depth-first, document-order search for an element named name, start
    // included, siblings of start excluded. found is written only on success.
    int findNode(TiXmlElement* start, const std::string& name, TiXmlElement*& found);
    // The first child's text of the element, or "" when the first child is not
    // text. value is written only on success.
    int queryNodeTextValue(const std::string& name, std::string& value);
    // Replaces every child of the element by one text node holding value and
    // saves. -1 when the element is missing, the value is no UTF-8 (nothing
    // is changed then) or the file could not be saved.
    int setNodeTextValue(const std::string& name, std::string value);

    // Appends a copy of node as the last child of parent, or of the root
    // element when parent is null (parent then holds the root element), and
    // saves. -1 without a root element, for a node that could not be saved
    // and read back (see isStorableNode: a whole document, a name with a
    // blank, a text that is no UTF-8; nothing is changed or saved then), or
    // when the save fails.
    int addNode(const TiXmlNode& node, TiXmlElement*& parent);
    // A free-standing element: attributes in ascending name order (an entry
    // with the empty key is left out), then one text child holding text
    // (empty text too).
    TiXmlElement createNode(const std::string& name,
                            const std::map<std::string, std::string>& attributes,
                            const std::string& text);
    // Removes the first element of that name with its subtree, the root
    // element included, and saves.
    int removeNode(const std::string& name);
    // Overwrites the values of those attributes of the first element of that
    // name that the map names, and saves. Attributes are never added, removed
    // or reordered. -1 when the element is missing, when one of those values
    // is no UTF-8 (nothing is changed then) or when the save fails.
    int setNodeAttributeValues(const std::string& name,
                               const std::map<std::string, std::string>& attributes);
    // The same for the first element of that name having an attribute, of any
    // name, whose value is attributeValue.
    int setNodeAttributeValues(const std::string& name, const std::string& attributeValue,
                               const std::map<std::string, std::string>& attributes);
    // Like findNode, but the element must also carry an attribute, of any
    // name, whose value is attributeValue.
    int findNodeByAttributeValue(TiXmlElement* start, const std::string& name,
                                 const std::string& attributeValue, TiXmlElement*& found);
    // Adds the element's attributes with non-empty values to the map, keeping
    // entries already there. -1 when the element is missing or has no
    // attribute with a non-empty value; the map is never cleared.
    int queryNodeAttributes(const std::string& name,
                            std::map<std::string, std::string>& attributes);
    // Adds the attributes with non-empty values of element (never null) to the
    // map, keeping entries already there.
    void getNodeAttributes(TiXmlElement* element, std::map<std::string, std::string>& attributes);

private:
    TiXmlElement* rootElement() const;
    // The first element named name from the root element; null without a
    // document, without a root element or without such an element.
    TiXmlElement* elementNamed(const std::string& name) const;
    // The attribute part of setNodeAttributeValues, for a found element or null.
    int overwriteAttributes(TiXmlElement* element,
                            const std::map<std::string, std::string>& attributes);
    int saveXml();
    // Saves the change just made; when the save fails, undo takes it back
    // and the result is -1.
    int saveOrUndo(const std::function<void()>& undo);

    std::unique_ptr<TiXmlDocument> document;
    std::string fileName;
};
