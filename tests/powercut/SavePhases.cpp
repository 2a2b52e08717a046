#include "SavePhases.h"

namespace powercut {

namespace {

// One editor per process: the workload forks it and it marks only its own
// saves.
RoundJournal* markedJournal = nullptr;
Writer markedWriter = Writer::editor;
Progress markedChange;

}  // namespace

void markSavePhasesOf(RoundJournal& journal, Writer writer, const Progress& change) {
    markedJournal = &journal;
    markedWriter = writer;
    markedChange = change;
}

void savePhase(const char* phase) {
    if (markedJournal == nullptr) return;
    markedChange.phase = phase;
    markedJournal->record(markedWriter, markedChange);
}

}  // namespace powercut
