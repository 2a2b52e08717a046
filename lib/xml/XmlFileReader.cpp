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
    bool cut = false;      // a NUL was met: the rest is not parsed
    bool afterCr = false;  // the previous block ended with CR
    for (;;) {
        std::size_t count = std::fread(block, 1, sizeof block, file.get());
        std::size_t at = afterCr && count > 0 && block[0] == '\n' ? 1 : 0;
        afterCr = false;
        // Runs without NUL and CR are copied whole: the file is read on every
        // request, twice, and byte-wise appends were a tenth of its cost.
        while (!cut && at < count) {
            std::size_t end = at;
            while (end < count && block[end] != '\0' && block[end] != '\r') ++end;
            padded.append(block + at, end - at);
            if (end == count) break;
            if (block[end] == '\0') {
                cut = true;
                break;
            }
            padded.push_back('\n');  // CR LF and a lone CR both become LF
            at = end + 1;
            if (at == count) {
                afterCr = true;
            } else if (block[at] == '\n') {
                ++at;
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
