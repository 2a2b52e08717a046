/*
 * Builds the first states of the system information and settings files as TinyXML documents, and
 * edits the settings file on disk one numbered change at a time. A change depends only on its
 * number and on the file it finds. So settingsTexts can write the same first document, apply 1, 2,
 * ... in order and get the texts that the editor's file goes through; skipped or reordered numbers
 * would give others. Between calls, state is kept only in the files.
 */
#include "WorkloadFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

#include "DeviceConstants.h"
#include "xml/XmlFileWriter.h"
#include "xml/XmlOperator.h"

namespace powercut {

namespace {

// Enough parameters that a save spans several pages of the file system, as
// the device's own settings files do.
constexpr unsigned kParameterCount = 120;
constexpr unsigned kFirstEntries = 3;

// Wraps around after the last parameter, so every change number names an existing one: 2 gives
// p002 and so does 122.
std::string parameterId(unsigned index) {
    char id[16];
    std::snprintf(id, sizeof id, "p%03u", index % kParameterCount);
    return id;
}

TiXmlDocument declaredDocument() {
    TiXmlDocument document;
    document.InsertEndChild(TiXmlDeclaration("1.0", "UTF-8", ""));
    return document;
}

// InsertEndChild stores a copy of what it is given, so the text has to be in the element before
// the element goes into parent.
void addTextElement(TiXmlElement& parent, const char* name, const std::string& text) {
    TiXmlElement element(name);
    element.InsertEndChild(TiXmlText(text.c_str()));
    parent.InsertEndChild(element);
}

TiXmlDocument systemInfoDocument(const std::string& value) {
    TiXmlDocument document = declaredDocument();
    TiXmlElement root("sysInfo");
    addTextElement(root, "deviceName", "line card 7");
    addTextElement(root, "softwareVersion", "4.2.17");
    addTextElement(root, "serialNumber", "PC-0042-7781");
    addTextElement(root, kOutputDescElement, value);
    document.InsertEndChild(root);
    return document;
}

TiXmlDocument firstSettingsDocument() {
    TiXmlDocument document = declaredDocument();
    TiXmlElement root("deviceSettings");
    addTextElement(root, "revision", "0");
    for (unsigned index = 0; index < kParameterCount; ++index) {
        TiXmlElement parameter("param");
        parameter.SetAttribute("id", parameterId(index).c_str());
        parameter.SetAttribute("unit", "ms");
        parameter.SetAttribute("level", "0");
        parameter.InsertEndChild(TiXmlText(("threshold " + std::to_string(index * 37)).c_str()));
        root.InsertEndChild(parameter);
    }
    // Ids e0 to e2. Change 1 brings a record with id e1 too, so an id alone does not tell records
    // apart.
    for (unsigned index = 0; index < kFirstEntries; ++index) {
        TiXmlElement entry("entry");
        entry.SetAttribute("id", ("e" + std::to_string(index)).c_str());
        entry.InsertEndChild(TiXmlText("alarm record"));
        root.InsertEndChild(entry);
    }
    document.InsertEndChild(root);
    return document;
}

// TinyXML's printed form, as the writer saves it.
std::string printed(const TiXmlDocument& document) {
    std::string text;
    return printXmlDocument(document, text) ? text : "";
}

}  // namespace

std::string exportPath(unsigned number) {
    return std::string(kExportDirectory) + "/export-" + std::to_string(number) + ".dat";
}

std::string systemInfoText(const std::string& value) { return printed(systemInfoDocument(value)); }

int prepareFiles(std::string& why) {
    // A folder left by an earlier run is accepted, with the exports in it.
    if (mkdir(kExportDirectory, 0755) != 0 && errno != EEXIST) {
        why = std::string("cannot create ") + kExportDirectory;
        return -1;
    }
    if (writeXmlFile(systemInfoDocument(""), kSystemInfoPath) != 1 ||
        writeXmlFile(firstSettingsDocument(), kSettingsPath) != 1) {
        why = "cannot write the first states";
        return -1;
    }
    return 1;
}

// One kind of change after the other, so that every operation that saves
// is in flight at some cut: a new record, a changed attribute, a changed
// text, the oldest record removed.
int applySettingsChange(const std::string& path, unsigned number) {
    XmlOperator xml;
    if (xml.openXml(path) != 1) return -1;
    switch (number % 4) {
        case 1: {
            // Change 9, for example, adds id e9 with level 2.
            std::map<std::string, std::string> attributes = {{"id", "e" + std::to_string(number)},
                                                             {"level", std::to_string(number % 7)}};
            TiXmlElement entry =
                xml.createNode("entry", attributes, "alarm record " + std::to_string(number));
            TiXmlElement* parent = nullptr;
            return xml.addNode(entry, parent);
        }
        case 2:
            // Numbers 2, 6, 10, ... come here, so only 30 of the 120 parameters are touched.
            // Change 122 returns to p002, but sets level 122 where change 2 set 2.
            return xml.setNodeAttributeValues("param", parameterId(number),
                                              {{"level", std::to_string(number)}});
        case 3:
            return xml.setNodeTextValue("revision", std::to_string(number));
        default:
            // Numbers 4, 8, ... come here: one removal for each addition, so the list of records
            // does not keep growing.
            return xml.removeNode("entry");
    }
}

int writeFirstSettings(const std::string& path) {
    return writeXmlFile(firstSettingsDocument(), path);
}

// Element n is the text after change n: last = 2 gives three texts. The scratch file's name is
// fixed, so replays running at once need separate folders.
std::vector<std::string> settingsTexts(unsigned last, const std::string& scratchDirectory) {
    std::string path = scratchDirectory + "/settings-replay.xml";
    std::vector<std::string> texts;
    if (writeFirstSettings(path) != 1) return {};
    for (unsigned change = 0; change <= last; ++change) {
        std::string text;
        // Change 0 is the first state, already written; applying it would remove a record. A
        // failed step drops all texts, so no caller gets a shortened history.
        if ((change > 0 && applySettingsChange(path, change) != 1) || !readWholeFile(path, text)) {
            texts.clear();
            break;
        }
        texts.push_back(std::move(text));
    }
    unlink(path.c_str());
    return texts;
}

// Replays from the first state on each call; for many numbers, call settingsTexts once.
std::string settingsText(unsigned number, const std::string& scratchDirectory) {
    std::vector<std::string> texts = settingsTexts(number, scratchDirectory);
    return texts.empty() ? "" : texts.back();
}

// An empty file gives true with empty content, unlike one that cannot be opened.
bool readWholeFile(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace powercut
