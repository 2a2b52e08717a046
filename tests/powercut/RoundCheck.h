// What the checker verifies after a power cut, on the next boot.
#pragma once

#include <string>
#include <vector>

namespace powercut {

// The settings file's texts after change 0, 1, ..., replayed through
// XmlOperator in a scratch folder as far as a check asks, once.
class SettingsHistory {
public:
    explicit SettingsHistory(std::string scratchDirectory);
    ~SettingsHistory();
    SettingsHistory(const SettingsHistory&) = delete;
    SettingsHistory& operator=(const SettingsHistory&) = delete;
    // The text after change number, or nullptr when the replay failed.
    const std::string* after(unsigned number);

private:
    std::string path;
    std::vector<std::string> texts;
    bool failed = false;
};

// Where the journal stands, in one line: "publisher F/B, editor F/B PHASE,
// browsers F/B ..." (changes finished/begun). Empty when it cannot be read.
std::string journalProgress(const std::string& journalPath);

// Checks the files of /home as a cut left them, found under root (a copy of
// /home, or /home itself): both XML files load with XmlOperator and hold
// exactly a state the journal allows (the system information file: the
// publication that returned last or one in flight, or its reset only where a
// download may have reset it since), the debug log holds whole lines but for
// a torn last one. Returns what is wrong, one sentence each; empty when all
// is well.
std::vector<std::string> checkFiles(const std::string& journalPath, const std::string& root,
                                    SettingsHistory& settings);

// checkFiles on /home itself; then, unless /home is read-only (a flash
// that ran out of spare blocks), saves both files once and checks that no
// temporary file of theirs is left.
enum class Home { writable, readOnly };
std::vector<std::string> checkAfterCut(const std::string& journalPath,
                                       const std::string& scratchDirectory,
                                       Home home = Home::writable);

// The debug log's faults: a line that is not whole, other than the last
// (which may end in zeros).
std::vector<std::string> checkDebugLog(const std::string& content);

}  // namespace powercut
