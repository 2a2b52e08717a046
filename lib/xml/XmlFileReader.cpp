#include "xml/XmlFileReader.h"

#include <cstdio>

#include "util/LibcHandles.h"

namespace {

// Appends bytes, given in one or more blocks, as LoadFile sees them: CR LF
// and a lone CR become LF, and nothing after the first NUL counts.
class TextNormaliser {
public:
    explicit TextNormaliser(std::string& out) : out(out) {}
    void append(const char* block, std::size_t count) {
        std::size_t at = afterCr && count > 0 && block[0] == '\n' ? 1 : 0;
        afterCr = false;
        // Runs without NUL and CR are copied whole: the file is read on every
        // request, twice, and byte-wise appends were a tenth of its cost.
        while (!cut && at < count) {
            std::size_t end = at;
            while (end < count && block[end] != '\0' && block[end] != '\r') ++end;
            out.append(block + at, end - at);
            if (end == count) break;
            if (block[end] == '\0') {
                cut = true;
                break;
            }
            out.push_back('\n');  // CR LF and a lone CR both become LF
            at = end + 1;
            if (at == count) {
                afterCr = true;
            } else if (block[at] == '\n') {
                ++at;
            }
        }
    }
    void pad() { out.append(kXmlTextPadding, '\0'); }

private:
    std::string& out;
    bool cut = false;      // a NUL was met: the rest is not parsed
    bool afterCr = false;  // the previous block ended with CR
};

}  // namespace

int readXmlText(const std::string& path, std::string& padded) {
    StdioFile file(std::fopen(path.c_str(), "rbe"));  // "e": close-on-exec
    if (!file) return -1;
    padded.clear();
    TextNormaliser text(padded);
    char block[4096];
    for (;;) {
        std::size_t count = std::fread(block, 1, sizeof block, file.get());
        text.append(block, count);
        if (count < sizeof block) break;
    }
    if (std::ferror(file.get())) return -1;
    text.pad();
    return 1;
}

std::string paddedXmlText(const std::string& bytes) {
    std::string padded;
    TextNormaliser text(padded);
    text.append(bytes.data(), bytes.size());
    text.pad();
    return padded;
}

int loadXmlFile(TiXmlDocument& document, const std::string& path, TiXmlEncoding encoding) {
    document.SetValue(path.c_str());
    std::string padded;
    if (readXmlText(path, padded) != 1) {
        document.SetError(TiXmlBase::TIXML_ERROR_OPENING_FILE, nullptr, nullptr,
                          TIXML_ENCODING_UNKNOWN);
        return -1;
    }
    document.Parse(padded.c_str(), nullptr, encoding);
    return document.Error() ? -1 : 1;
}

int parseXmlBytes(TiXmlDocument& document, const std::string& bytes, TiXmlEncoding encoding) {
    document.Parse(paddedXmlText(bytes).c_str(), nullptr, encoding);
    return document.Error() ? -1 : 1;
}

int xmlTextLoads(const std::string& bytes, TiXmlEncoding encoding) {
    TiXmlDocument document;
    document.SetTabSize(0);
    return parseXmlBytes(document, bytes, encoding);
}
