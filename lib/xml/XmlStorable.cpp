#include "xml/XmlStorable.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// Length of the well-formed UTF-8 sequence of two or more bytes at text, or
// 0. Stops at the first byte that does not fit, so never reads past a NUL.
std::size_t multiByteLength(const unsigned char* text) {
    unsigned char lead = text[0];
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    std::size_t length;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (text[1] < low || text[1] > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (text[i] < 0x80 || text[i] > 0xBF) return 0;
    }
    return length;
}

bool isAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isAsciiNameCharacter(unsigned char c) {
    return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' ||
           c == ':';
}

// The byte-order mark and the two characters TinyXML's blank skipping takes
// along with it.
bool startsWithSkippedCharacter(const unsigned char* text) {
    return text[0] == 0xEF && ((text[1] == 0xBB && text[2] == 0xBF) ||
                               (text[1] == 0xBF && (text[2] == 0xBE || text[2] == 0xBF)));
}

bool attributesStorable(const TiXmlElement& element) {
    for (const TiXmlAttribute* attribute = element.FirstAttribute(); attribute != nullptr;
         attribute = attribute->Next()) {
        if (!isStorableName(attribute->Name()) || !isStorableText(attribute->Value())) {
            return false;
        }
    }
    return true;
}

bool oneNodeStorable(const TiXmlNode& node) {
    switch (node.Type()) {
        case TiXmlNode::TINYXML_ELEMENT:
            return isStorableName(node.Value()) && attributesStorable(*node.ToElement());
        case TiXmlNode::TINYXML_TEXT:
            // A CDATA section is read byte by byte up to its end marker.
            return node.ToText()->CDATA() ? std::strstr(node.Value(), "]]>") == nullptr
                                          : isStorableText(node.Value());
        case TiXmlNode::TINYXML_COMMENT:
            return std::strstr(node.Value(), "-->") == nullptr;
        default:
            return false;
    }
}

}  // namespace

bool isStorableName(const char* name) {
    const auto* text = reinterpret_cast<const unsigned char*>(name);
    if (text[0] == '\0' || startsWithSkippedCharacter(text)) return false;
    bool first = true;
    while (*text != '\0') {
        if (*text < 0x80) {
            if (!(first ? isAsciiLetter(*text) || *text == '_' : isAsciiNameCharacter(*text))) {
                return false;
            }
            ++text;
        } else {
            std::size_t length = multiByteLength(text);
            if (length == 0) return false;
            text += length;
        }
        first = false;
    }
    return true;
}

bool isStorableText(const char* value) {
    const auto* text = reinterpret_cast<const unsigned char*>(value);
    while (*text != '\0') {
        if (*text < 0x80) {
            ++text;
            continue;
        }
        std::size_t length = multiByteLength(text);
        if (length == 0) return false;
        text += length;
    }
    return true;
}

bool isStorableNode(const TiXmlNode& node) {
    // Without recursion: a caller's subtree may be deep.
    std::vector<const TiXmlNode*> pending = {&node};
    while (!pending.empty()) {
        const TiXmlNode* current = pending.back();
        pending.pop_back();
        if (!oneNodeStorable(*current)) return false;
        for (const TiXmlNode* child = current->FirstChild(); child != nullptr;
             child = child->NextSibling()) {
            pending.push_back(child);
        }
    }
    return true;
}
