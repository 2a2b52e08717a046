#include "xml/XmlFileReader.h"

#include <cstdio>
#include <memory>

namespace {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// Appends bytes as LoadFile sees them: CR LF and a lone CR become LF, and
// nothing after the first NUL counts.
class TextNormaliser {
public:
    explicit TextNormaliser(std::string& out) : out(out) {}
    void append(const char* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count && !cut; ++i) {
            char byte = bytes[i];
            if (byte == '\0') {
                cut = true;
            } else if (byte == '\r') {
                out.push_back('\n');
                afterCr = true;
            } else {
                if (!(byte == '\n' && afterCr)) out.push_back(byte);
                afterCr = false;
            }
        }
    }
    void pad() { out.append(kXmlTextPadding, '\0'); }

private:
    std::string& out;
    bool cut = false;  // a NUL was met: the rest is not parsed
    bool afterCr = false;
};

}  // namespace

int readXmlText(const std::string& path, std::string& padded) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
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

int xmlTextLoads(const std::string& bytes, TiXmlEncoding encoding) {
    TiXmlDocument document;
    document.SetTabSize(0);
    document.Parse(paddedXmlText(bytes).c_str(), nullptr, encoding);
    return document.Error() ? -1 : 1;
}
