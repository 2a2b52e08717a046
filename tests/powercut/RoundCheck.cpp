#include "RoundCheck.h"

#include <dirent.h>
#include <unistd.h>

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

constexpr char kHome[] = "/home";

// path (under /home) as found under root.
std::string under(const std::string& root, const std::string& path) {
    return root + path.substr(sizeof kHome - 1);
}

// name is the file's path on the device, for the report; older are states
// the file held before the last save that returned: a file found in one of
// them lost that save.
void checkXmlFile(const std::string& name, const std::string& path,
                  const std::vector<State>& allowed, const std::vector<State>& older,
                  std::vector<std::string>& faults) {
    std::string content;
    if (!readWholeFile(path, content)) {
        faults.push_back(name + " cannot be read");
        return;
    }
    XmlOperator xml;
    if (xml.openXml(path) != 1) faults.push_back(name + " does not load with XmlOperator");
    for (const State& state : allowed) {
        if (content == state.text) return;
    }
    for (const State& state : older) {
        if (content == state.text) {
            faults.push_back(name + " is " + state.name + ", older than " + allowed.front().name +
                             " whose save returned: a save that returned is lost");
            return;
        }
    }
    faults.push_back(name + " " + describeMismatch(content, allowed));
}

struct JournalState {
    Progress publisher;
    Progress editor;
    Progress browsers[kBrowserCount];
};

bool readJournal(const std::string& journalPath, JournalState& state) {
    RoundJournal journal(journalPath);
    return journal.isOpen() && journal.read(Writer::publisher, state.publisher) == 1 &&
           journal.read(Writer::editor, state.editor) == 1 &&
           journal.read(Writer::browser0, state.browsers[0]) == 1 &&
           journal.read(Writer::browser1, state.browsers[1]) == 1;
}

// A download resets outputDescFile after the publication it found. The
// reset state is allowed where no publication returned yet, or where a
// download is in flight or returned after the last publication that
// returned had begun: its reset may have come after that publication.
bool mayBeReset(const JournalState& journal) {
    if (journal.publisher.finished == 0) return true;
    for (const Progress& browser : journal.browsers) {
        if (browser.begun > browser.finished || browser.seen >= journal.publisher.finished) {
            return true;
        }
    }
    return false;
}

std::vector<State> systemInfoStates(const JournalState& journal) {
    std::vector<State> states;
    if (mayBeReset(journal)) states.push_back({"the reset state", systemInfoText("")});
    const Progress& publisher = journal.publisher;
    for (unsigned number = std::max(publisher.finished, 1u); number <= publisher.begun; ++number) {
        states.push_back(
            {"publication " + std::to_string(number), systemInfoText(exportPath(number))});
    }
    return states;
}

// The system information file's states before the last publication that
// returned: older publications, and the reset state where no download may
// have reset the file since.
std::vector<State> olderSystemInfoStates(const JournalState& journal) {
    std::vector<State> states;
    if (!mayBeReset(journal)) states.push_back({"the reset state", systemInfoText("")});
    for (unsigned number = 1; number < journal.publisher.finished; ++number) {
        states.push_back(
            {"publication " + std::to_string(number), systemInfoText(exportPath(number))});
    }
    return states;
}

// Changes first to last of the settings file.
std::vector<State> settingsStates(unsigned first, unsigned last, SettingsHistory& settings) {
    std::vector<State> states;
    for (unsigned number = first; number <= last; ++number) {
        const std::string* text = settings.after(number);
        if (text == nullptr) return {};
        states.push_back({"change " + std::to_string(number), *text});
    }
    return states;
}

std::string fraction(const Progress& progress) {
    return std::to_string(progress.finished) + "/" + std::to_string(progress.begun);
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

SettingsHistory::SettingsHistory(std::string scratchDirectory)
    : path(std::move(scratchDirectory) + "/settings-replay.xml") {}

SettingsHistory::~SettingsHistory() { unlink(path.c_str()); }

const std::string* SettingsHistory::after(unsigned number) {
    while (!failed && texts.size() <= number) {
        std::string text;
        int changed = texts.empty()
                          ? writeFirstSettings(path)
                          : applySettingsChange(path, static_cast<unsigned>(texts.size()));
        failed = changed != 1 || !readWholeFile(path, text);
        if (!failed) texts.push_back(std::move(text));
    }
    return failed ? nullptr : &texts[number];
}

std::string journalProgress(const std::string& journalPath) {
    JournalState journal;
    if (!readJournal(journalPath, journal)) return "";
    std::string line = "publisher " + fraction(journal.publisher) + ", editor " +
                       fraction(journal.editor) + " " + journal.editor.phase + ", browsers";
    for (const Progress& browser : journal.browsers) line += " " + fraction(browser);
    return line;
}

std::vector<std::string> checkFiles(const std::string& journalPath, const std::string& root,
                                    SettingsHistory& settings) {
    JournalState journal;
    if (!readJournal(journalPath, journal)) {
        return {"the round journal " + journalPath + " cannot be read"};
    }
    std::vector<std::string> faults;
    checkXmlFile(kSystemInfoPath, under(root, kSystemInfoPath), systemInfoStates(journal),
                 olderSystemInfoStates(journal), faults);
    const Progress& editor = journal.editor;
    std::vector<State> settingsAllowed = settingsStates(editor.finished, editor.begun, settings);
    if (settingsAllowed.empty()) return {"the settings changes cannot be replayed"};
    std::vector<State> settingsOlder;
    if (editor.finished > 0) settingsOlder = settingsStates(0, editor.finished - 1, settings);
    checkXmlFile(kSettingsPath, under(root, kSettingsPath), settingsAllowed, settingsOlder, faults);

    std::string log;
    if (readWholeFile(under(root, kDebugLogPath), log)) {
        for (std::string& fault : checkDebugLog(log)) faults.push_back(std::move(fault));
    }
    return faults;
}

std::vector<std::string> checkAfterCut(const std::string& journalPath,
                                       const std::string& scratchDirectory, Home home) {
    SettingsHistory settings(scratchDirectory);
    std::vector<std::string> faults = checkFiles(journalPath, kHome, settings);
    if (home == Home::readOnly) return faults;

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
