// The phases of the settings editor's save, marked in the round journal so
// that cuts and replayed crash states can be chosen and counted per phase.
// The save itself knows nothing of this: powercut-workload is linked with
// its fsync and rename wrapped (SavePhaseWraps.cpp), and the wrappers report
// here. Without the wrapping (tests on the build machine) only "begun" and
// "returned" are marked.
#pragma once

#include <string>

#include "RoundJournal.h"

namespace powercut {

// From now on, in this process, the phases are those of change number of
// the writer, recorded in journal (which must outlive the marking).
void markSavePhasesOf(RoundJournal& journal, Writer writer, const Progress& change);
// Records phase for the change being marked, if any (1, or -1 when the
// journal cannot be written). When it is the phase to stop at, says so on
// the console and waits there for the power cut.
int savePhase(const char* phase);
// The phase to stop at, from change number first on (none when phase is
// empty).
void stopAtPhase(const std::string& phase, unsigned first);

}  // namespace powercut
