#include "SavePhases.h"

#include <unistd.h>

#include <cstdio>

#include "ConsoleMessages.h"

namespace powercut {

namespace {

// One editor per process: the workload forks it and it marks only its own
// saves.
RoundJournal* markedJournal = nullptr;
Writer markedWriter = Writer::editor;
Progress markedChange;
std::string stopPhase;
unsigned stopFrom = 0;

}  // namespace

void markSavePhasesOf(RoundJournal& journal, Writer writer, const Progress& change) {
    markedJournal = &journal;
    markedWriter = writer;
    markedChange = change;
}

int savePhase(const char* phase) {
    if (markedJournal == nullptr) return 1;
    markedChange.phase = phase;
    if (markedJournal->record(markedWriter, markedChange) != 1) return -1;
    if (markedChange.begun >= stopFrom && stopPhase == phase) {
        std::printf("%s %s %u\n", kPhaseReachedMessage, phase, markedChange.begun);
        std::fflush(stdout);
        // The other activities go on meanwhile, as on the device.
        sleep(30);
    }
    return 1;
}

void stopAtPhase(const std::string& phase, unsigned first) {
    stopPhase = phase;
    stopFrom = first;
}

}  // namespace powercut
