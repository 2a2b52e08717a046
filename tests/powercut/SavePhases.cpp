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

// The editor stops at one of its first changes, which it may reach before
// the export process, started beside it, has begun its first publication;
// a cut then would test the editor alone. The publisher is under way within
// moments, also on a loaded machine: it is given up to ten seconds.
void awaitFirstPublication() {
    for (int tries = 0; tries < 1000; ++tries) {
        Progress publisher;
        if (markedJournal->read(Writer::publisher, publisher) != 1 || publisher.begun > 0) return;
        usleep(10000);
    }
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
        awaitFirstPublication();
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
