// The one element search of the device's XML files: depth-first, in document
// order, through the subtree of a start element (start included, the
// siblings of start and what follows them not).
#pragma once

#include <tinyxml.h>

#include <functional>
#include <string>

// The first element of the subtree for which matches is true; null when none
// is or start is null. Walks without recursion: a document built in memory
// may be deeper than the stack allows.
TiXmlElement* firstElementWhere(TiXmlElement* start,
                                const std::function<bool(const TiXmlElement&)>& matches);

// The first element of the subtree named name.
TiXmlElement* firstElementNamed(TiXmlElement* start, const std::string& name);
