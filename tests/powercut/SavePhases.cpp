#include "SavePhases.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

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
std::string powerSwitch;
std::string cutPhase;

bool powerIsOff() {
    std::ifstream state(powerSwitch);
    int off = 0;
    return state >> off && off == 1;
}

// Called before a phase is recorded: a cut seen now came in the phase
// recorded last.
void notePowerCut() {
    if (!powerSwitch.empty() && cutPhase.empty() && powerIsOff()) cutPhase = markedChange.phase;
}

}  // namespace

void markSavePhasesOf(RoundJournal& journal, Writer writer, const Progress& change) {
    markedJournal = &journal;
    markedWriter = writer;
    markedChange = change;
}

void unmarkSavePhases() { markedJournal = nullptr; }

int savePhase(const char* phase) {
    if (markedJournal == nullptr) return 1;
    notePowerCut();
    markedChange.phase = phase;
    if (markedJournal->record(markedWriter, markedChange) != 1) return -1;
    if (markedChange.begun >= stopFrom && stopPhase == phase && !powerSwitch.empty()) {
        if (cutPhase.empty()) {
            std::ofstream(powerSwitch) << "1\n";
            cutPhase = phase;
        }
    } else if (markedChange.begun >= stopFrom && stopPhase == phase) {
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

void watchPower(const std::string& path) { powerSwitch = path; }

std::string phaseAtCut() {
    notePowerCut();
    return cutPhase;
}

}  // namespace powercut
