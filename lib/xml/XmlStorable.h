// What may go into a document that XmlOperator writes back to its file.
//
// TinyXML prints whatever a document holds, but reads back only part of it:
// a name with a blank or a '>' in it, or a byte sequence that is no UTF-8 in
// a UTF-8 document, gives a file that no longer loads, and the device loses
// every setting in it. The editing operations refuse such names and texts
// before they change anything.
#pragma once

#include <tinyxml.h>

// An element or attribute name TinyXML reads back: a letter or '_', then
// letters, digits, '_', '-', '.' and ':'. Letters beyond ASCII are taken as
// well-formed UTF-8, except U+FEFF, U+FFFE and U+FFFF first, which TinyXML
// skips like blanks.
bool isStorableName(const char* name);

// An attribute value or element text: well-formed UTF-8 (TinyXML escapes
// the markup characters and control bytes itself). Blanks at the ends of an
// element text are trimmed when the file is read, as with any TinyXML file.
bool isStorableText(const char* text);

// A node to insert and its whole subtree: elements with storable names,
// attributes and texts, CDATA sections without "]]>" and comments without
// "-->". Documents, declarations and unknown nodes, which TinyXML prints
// without any escaping, are not storable below an element.
bool isStorableNode(const TiXmlNode& node);
