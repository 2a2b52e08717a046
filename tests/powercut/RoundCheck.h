// What the checker verifies after a power cut, on the next boot.
#pragma once

#include <string>
#include <vector>

namespace powercut {

// Checks /home as the cut left it: both XML files load with XmlOperator and
// hold exactly a state the journal allows, the debug log holds whole lines
// but for a torn last one. Then saves both files once and checks that no
// temporary file of theirs is left. Returns what is wrong, one sentence
// each; empty when all is well.
std::vector<std::string> checkAfterCut(const std::string& journalPath,
                                       const std::string& scratchDirectory);

// The debug log's faults: a line that is not whole, other than the last
// (which may end in zeros).
std::vector<std::string> checkDebugLog(const std::string& content);

}  // namespace powercut
