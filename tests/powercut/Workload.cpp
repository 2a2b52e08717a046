#include "Workload.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <vector>

#include "ConsoleMessages.h"
#include "DeviceConstants.h"
#include "RoundJournal.h"
#include "SavePhases.h"
#include "WorkloadFiles.h"
#include "log/DebugLog.h"

extern char** environ;

namespace powercut {

namespace {

// Runs a device program with its standard output going to outputPath and
// its error output thrown away, as the web server's client would for
// export.cgi. Its exit status, or -1.
int runDeviceProgram(const std::vector<std::string>& arguments, char** environment,
                     const char* outputPath = "/dev/null") {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void writeExport(unsigned number, std::mt19937& random) {
    std::string content(1024 + random() % 16384, static_cast<char>('a' + number % 26));
    int fd = open(exportPath(number).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t ignored = write(fd, content.data(), content.size());
    (void)ignored;
    close(fd);
}

// An activity that cannot go on says so on the console, which fails the
// round: a round whose activities failed tested nothing.
[[noreturn]] void activityFailed(const std::string& what) {
    std::printf("%s %s\n", kWorkloadFailedMessage, what.c_str());
    std::fflush(stdout);
    _exit(1);
}

Progress begun(unsigned number) { return {number, number - 1, "begun", 0}; }
Progress returned(unsigned number) { return {number, number, "returned", 0}; }

void record(RoundJournal& journal, Writer writer, const Progress& progress) {
    if (journal.record(writer, progress) != 1) activityFailed("cannot write the round journal");
}

// The export process: a new export, published under the file's lock.
[[noreturn]] void publish(const DevicePrograms& programs, const std::string& journalPath,
                          std::mt19937 random) {
    RoundJournal journal(journalPath);
    for (unsigned number = 1;; ++number) {
        writeExport(number, random);
        // Exports that nobody downloaded are cleared away after a while.
        if (number > 3) unlink(exportPath(number - 3).c_str());
        int status = publishExport(programs, journal, number);
        if (status != 0) {
            activityFailed("export-publish of publication " + std::to_string(number) +
                           " exited with " + std::to_string(status));
        }
    }
}

// A browser that keeps asking for the export of one of its devices.
[[noreturn]] void download(const DevicePrograms& programs, const std::string& journalPath,
                           Writer browser, std::mt19937 random) {
    RoundJournal journal(journalPath);
    for (unsigned number = 1;; ++number) {
        downloadExport(programs, journal, browser, number, random() % kDeviceFlagCount,
                       "/dev/null");
    }
}

[[noreturn]] void setFlags(const DevicePrograms& programs, std::mt19937 random) {
    for (;;) {
        std::string device = std::to_string(random() % kDeviceFlagCount);
        int status = runDeviceProgram({programs.deviceFlag, device, std::to_string(random() % 256)},
                                      environ);
        if (status != 0) {
            activityFailed("device-flag " + device + " exited with " + std::to_string(status));
        }
    }
}

// A configuration tool: one change after the other.
[[noreturn]] void edit(const std::string& journalPath) {
    RoundJournal journal(journalPath);
    for (unsigned number = 1;; ++number) {
        markSavePhasesOf(journal, Writer::editor, begun(number));
        if (savePhase("begun") != 1) activityFailed("cannot write the round journal");
        if (applySettingsChange(kSettingsPath, number) != 1) {
            activityFailed("settings change " + std::to_string(number) + " failed");
        }
        markSavePhasesOf(journal, Writer::editor, returned(number));
        if (savePhase("returned") != 1) activityFailed("cannot write the round journal");
    }
}

// The other device processes' debug log lines, of varying length, so that
// the log passes its size rule about every fifteen rounds. They come at
// their own pace, not after each change: every line is fsynced, and on ext4
// that commits the journal and with it every change made before. Changes are
// made durable by their own save or, between two lines, by nothing, as on a
// device.
[[noreturn]] void log(std::mt19937 random) {
    for (unsigned number = 1;; ++number) {
        std::string detail(random() % 900, static_cast<char>('A' + number % 26));
        writeDebugLog(kDebugLogPath, "@Device::%s() event %u %s\n", "log", number, detail.c_str());
        usleep(50000 + random() % 250000);
    }
}

template <typename Body>
pid_t start(Body body) {
    pid_t pid = fork();
    if (pid == 0) body();
    return pid;
}

}  // namespace

int publishExport(const DevicePrograms& programs, RoundJournal& journal, unsigned number) {
    record(journal, Writer::publisher, begun(number));
    int status = runDeviceProgram({programs.exportPublish, exportPath(number)}, environ);
    if (status == 0) record(journal, Writer::publisher, returned(number));
    return status;
}

// Each download may reset outputDescFile; the journal says which
// publications such a reset may have followed.
void downloadExport(const DevicePrograms& programs, RoundJournal& journal, Writer browser,
                    unsigned number, unsigned device, const std::string& responsePath) {
    std::string referer =
        "HTTP_REFERER=http://device/devices_/" + std::to_string(device) + "/index.html";
    char* environment[] = {const_cast<char*>(referer.c_str()), nullptr};
    record(journal, browser, begun(number));
    runDeviceProgram({programs.exportCgi}, environment, responsePath.c_str());
    Progress publisher;
    if (journal.read(Writer::publisher, publisher) != 1) {
        activityFailed("cannot read the round journal");
    }
    Progress done = returned(number);
    done.seen = publisher.begun;
    record(journal, browser, done);
}

int runWorkload(const DevicePrograms& programs, const std::string& journalPath, unsigned seed,
                unsigned seconds, void (*started)(), std::string& why) {
    if (prepareFiles(why) != 1) return -1;
    sync();
    RoundJournal journal(journalPath);
    for (Writer writer : {Writer::publisher, Writer::editor, Writer::browser0, Writer::browser1}) {
        if (!journal.isOpen() || journal.record(writer, {}) != 1) {
            why = "cannot write the round journal " + journalPath;
            return -1;
        }
    }

    // Each activity's own seed, drawn before it is forked.
    std::mt19937 seeds(seed);
    std::vector<pid_t> activities;
    unsigned publisherSeed = seeds();
    activities.push_back(
        start([&] { publish(programs, journalPath, std::mt19937(publisherSeed)); }));
    for (Writer browser : {Writer::browser0, Writer::browser1}) {
        unsigned browserSeed = seeds();
        activities.push_back(
            start([&] { download(programs, journalPath, browser, std::mt19937(browserSeed)); }));
    }
    unsigned flagSeed = seeds();
    activities.push_back(start([&] { setFlags(programs, std::mt19937(flagSeed)); }));
    activities.push_back(start([&] { edit(journalPath); }));
    unsigned logSeed = seeds();
    activities.push_back(start([&] { log(std::mt19937(logSeed)); }));
    started();

    sleep(seconds);
    for (pid_t pid : activities) {
        if (pid > 0) kill(pid, SIGKILL);
    }
    for (pid_t pid : activities) {
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
    return 1;
}

}  // namespace powercut
