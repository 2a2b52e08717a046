#include "xml/XmlFileReader.h"

#include <cstdio>
#include <memory>

namespace {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

int readXmlText(const std::string& path, std::string& padded) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return -1;
    padded.clear();
    char block[4096];
    bool cut = false;  // a NUL was met: the rest is not parsed
    bool afterCr = false;
    for (;;) {
        std::size_t count = std::fread(block, 1, sizeof block, file.get());
        for (std::size_t i = 0; i < count && !cut; ++i) {
            char byte = block[i];
            if (byte == '\0') {
                cut = true;
            } else if (byte == '\r') {
                padded.push_back('\n');
                afterCr = true;
            } else {
                if (!(byte == '\n' && afterCr)) padded.push_back(byte);
                afterCr = false;
            }
        }
        if (count < sizeof block) break;
    }
    if (std::ferror(file.get())) return -1;
    padded.append(kXmlTextPadding, '\0');
    return 1;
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
