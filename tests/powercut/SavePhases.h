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
// No more marking in this process (the change marked last stays the one a
// power cut is put down to).
void unmarkSavePhases();
// Records phase for the change being marked, if any (1, or -1 when the
// journal cannot be written). When it is the phase to stop at, says so on
// the console and waits there for the power cut.
int savePhase(const char* phase);
// The phase to stop at, from change number first on (none when phase is
// empty).
void stopAtPhase(const std::string& phase, unsigned first);

// On the NAND simulator (the power-cut sweep): powerSwitch is its debugfs
// switch (1 while the power is off). Each phase is recorded only after the
// switch is read, so the phase the power went in is known; at the stop
// phase the power is cut there and then, and the save goes on without it,
// instead of waiting.
void watchPower(const std::string& powerSwitch);
// The last phase recorded before the power went ("" while it is on).
std::string phaseAtCut();

}  // namespace powercut
