#include "RoundCheck.h"

#include <dirent.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "DeviceConstants.h"
#include "RoundJournal.h"
#include "WorkloadFiles.h"
#include "xml/XmlOperator.h"

namespace powercut {

namespace {

struct State {
    std::string name;
    std::string text;
};

// "empty", "truncated" or "mixed": how a file differs from the states it
// may hold, for the round's report.
std::string describeMismatch(const std::string& content, const std::vector<State>& allowed) {
    if (content.empty()) return "is empty";
    for (const State& state : allowed) {
        if (content.size() < state.text.size() &&
            state.text.compare(0, content.size(), content) == 0) {
            return "is truncated (" + std::to_string(content.size()) + " of " +
                   std::to_string(state.text.size()) + " bytes of " + state.name + ")";
        }
    }
    std::string names = allowed.front().name;
    if (allowed.size() > 2) names += " ... ";
    if (allowed.size() > 1) names += (allowed.size() == 2 ? " or " : "") + allowed.back().name;
    return "holds " + std::to_string(content.size()) + " bytes that are not " + names;
}

void checkXmlFile(const std::string& path, const std::vector<State>& allowed,
                  std::vector<std::string>& faults) {
    std::string content;
    if (!readWholeFile(path, content)) {
        faults.push_back(path + " cannot be read");
        return;
    }
    XmlOperator xml;
    if (xml.openXml(path) != 1) faults.push_back(path + " does not load with XmlOperator");
    for (const State& state : allowed) {
        if (content == state.text) return;
    }
    faults.push_back(path + " " + describeMismatch(content, allowed));
}

std::vector<State> systemInfoStates(const Progress& publisher) {
    std::vector<State> states = {{"the reset state", systemInfoText("")}};
    for (unsigned number = std::max(publisher.finished, 1u); number <= publisher.begun; ++number) {
        states.push_back(
            {"publication " + std::to_string(number), systemInfoText(exportPath(number))});
    }
    return states;
}

std::vector<State> settingsStates(const Progress& editor, const std::string& scratch) {
    std::vector<std::string> texts = settingsTexts(editor.begun, scratch);
    std::vector<State> states;
    for (unsigned number = editor.finished; number < texts.size(); ++number) {
        states.push_back({"change " + std::to_string(number), texts[number]});
    }
    return states;
}

// Temporary files of a save are named ".NAME.tmp-XXXXXX" beside the file.
std::vector<std::string> temporariesIn(const char* directory,
                                       const std::vector<std::string>& names) {
    std::vector<std::string> found;
    DIR* dir = opendir(directory);
    if (dir == nullptr) return found;
    while (dirent* entry = readdir(dir)) {
        for (const std::string& name : names) {
            std::string prefix = "." + name + ".tmp-";
            if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) {
                found.push_back(entry->d_name);
            }
        }
    }
    closedir(dir);
    return found;
}

bool startsLikeALine(const std::string& text) {
    // "[CGI][YYYY-MM-DD hh:mm:ss]  ": digits where the pattern has 'd'.
    static const char pattern[] = "[CGI][dddd-dd-dd dd:dd:dd]  ";
    std::size_t length = std::min(text.size(), sizeof pattern - 1);
    for (std::size_t i = 0; i < length; ++i) {
        bool fits = pattern[i] == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == pattern[i];
        if (!fits) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> checkDebugLog(const std::string& content) {
    std::vector<std::string> faults;
    std::size_t start = 0;
    unsigned lineNumber = 0;
    while (start < content.size()) {
        ++lineNumber;
        std::size_t end = content.find('\n', start);
        bool whole = end != std::string::npos;
        std::string line = content.substr(start, whole ? end - start : std::string::npos);
        // On UBIFS the file's new length can reach the flash before the
        // appended bytes do (they travel in different journal heads): a torn
        // last line then ends in zeros.
        if (!whole) line.erase(line.find_last_not_of('\0') + 1);
        // A whole line holds the 28-byte prefix and at most 1022 bytes with
        // its line feed.
        // A torn line followed by the next one reads as one line with two prefixes.
        bool fits = line.find('\0') == std::string::npos && startsLikeALine(line) &&
                    line.find("[CGI][", 1) == std::string::npos &&
                    (!whole || (line.size() >= 28 && line.size() + 1 <= kDebugLogLineBuffer - 2));
        if (!fits) {
            faults.push_back(
                std::string(kDebugLogPath) + " line " + std::to_string(lineNumber) +
                (whole ? " is not a whole log line" : " (the last) is not part of one"));
            if (faults.size() >= 3) break;
        }
        if (!whole) break;
        start = end + 1;
    }
    return faults;
}

std::vector<std::string> checkAfterCut(const std::string& journalPath,
                                       const std::string& scratchDirectory) {
    std::vector<std::string> faults;
    RoundJournal journal(journalPath);
    Progress publisher;
    Progress editor;
    if (!journal.isOpen() || journal.read(Writer::publisher, publisher) != 1 ||
        journal.read(Writer::editor, editor) != 1) {
        return {"the round journal " + journalPath + " cannot be read"};
    }
    checkXmlFile(kSystemInfoPath, systemInfoStates(publisher), faults);
    checkXmlFile(kSettingsPath, settingsStates(editor, scratchDirectory), faults);

    std::string log;
    if (readWholeFile(kDebugLogPath, log)) {
        for (std::string& fault : checkDebugLog(log)) faults.push_back(std::move(fault));
    }

    // The next save of each file must take the temporary files of a save
    // that the cut interrupted with it.
    std::string why;
    if (prepareFiles(why) != 1) faults.push_back("the save after the cut failed: " + why);
    for (const std::string& name :
         temporariesIn("/home", {"curr_sys_info.xml", "device_settings.xml"})) {
        faults.push_back("/home/" + name + " is left after the next save");
    }
    return faults;
}

}  // namespace powercut
