// exportbench: measures export.cgi against the limits of the machine it runs
// on, each figure side by side with its yardstick in the same run, and prints
// the results as Markdown tables. It asserts nothing about the figures; it
// fails only when a request does not do its job (wrong output, file left
// behind) or a program cannot be started.
//
//   exportbench [--quick] EXPORT_CGI NOOP
//
// NOOP is a statically linked program whose main returns 0: the cost of
// starting any program at all. The yardstick for streaming is cat(1).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DeviceConstants.h"
#include "DeviceFixture.h"
#include "Figures.h"
#include "Launch.h"
#include "Machine.h"
#include "PrivateDevice.h"
#include "WebServer.h"

namespace {

using namespace bench;

// The part after the last slash counts towards the header length that served() expects, so a
// renamed export changes that sum by itself.
const char kExportPath[] = "/home/exports/export-20240302.dat";
// Must be on the same file system as the export directory and the web root, because hard links
// cannot cross file systems.
const char kMasterDirectory[] = "/home/masters";
const char kReferer[] = "http://192.168.1.1/devices_/7";

// How often and with what sizes each step runs. The plans below fill it by position, so a new or
// moved field must be matched in both of them; two swapped int fields would still compile.
struct Plan {
    int warmUp;
    int requestPairs;
    std::uint64_t streamSize;
    int streamPairs;
    std::uint64_t largeRssSize;
    int rssRuns;
    int webPairs;  // downloads through lighttpd, each beside a static one
    std::vector<std::pair<std::uint64_t, int>> systemInfoRows;  // size, runs
    std::vector<std::pair<std::uint64_t, int>> exportRows;      // size, runs
};

// Run counts fall as sizes grow, which keeps the slow rows from dominating the run: 100 runs at 1
// KiB, but 5 at 256 MiB.
Plan fullPlan() {
    return {10,
            300,
            256 * MiB,
            7,
            256 * MiB,
            3,
            5,
            {{1 * KiB, 100}, {8 * KiB, 100}, {64 * KiB, 50}, {1 * MiB, 10}},
            {{1 * KiB, 100}, {64 * KiB, 100}, {1 * MiB, 30}, {16 * MiB, 10}, {256 * MiB, 5}}};
}

// Small sizes and few runs: shows that everything works, not how fast.
Plan quickPlan() {
    return {2,
            10,
            16 * MiB,
            2,
            16 * MiB,
            1,
            1,
            {{1 * KiB, 3}, {8 * KiB, 3}, {64 * KiB, 3}},
            {{1 * KiB, 3}, {1 * MiB, 3}, {16 * MiB, 2}}};
}

// Runs the measurements of a plan and prints each row once its figures are complete. The methods
// share the two commands, the plan and the set of master files already made. They return false at
// the first failure, and that ends the run. Each request uses up its published export, so every
// download is preceded by a new publish.
class Bench {
public:
    Bench(Plan plan, std::string cgiPath, std::string noopPath, std::string catPath)
        : plan(std::move(plan)), catPath(std::move(catPath)) {
        // Both programs get this same environment, so its cost at start-up is in both figures. It
        // is the whole environment of the child: nothing is inherited from the benchmark's own.
        std::vector<std::string> environment = {"GATEWAY_INTERFACE=CGI/1.1",
                                                "REQUEST_METHOD=GET",
                                                "SERVER_PROTOCOL=HTTP/1.1",
                                                "SCRIPT_NAME=/cgi-bin/export.cgi",
                                                std::string("HTTP_REFERER=") + kReferer,
                                                "PATH=/usr/bin:/bin"};
        cgi = {{std::move(cgiPath)}, environment};
        noop = {{std::move(noopPath)}, environment};
    }

    bool run() {
        // The results of mkdir are ignored, as the directories may already exist; if one is really
        // missing, creating the master or publishing fails and reports it.
        mkdir("/home/exports", 0755);
        mkdir(kMasterDirectory, 0755);
        std::printf("Measured %s.\n\n", machineDescription().c_str());
        std::printf("| Measurement | export.cgi | Yardstick | Ratio | Target |\n");
        std::printf("|---|---|---|---|---|\n");
        // The order matters: warm-up comes before anything is measured, and the steps up to
        // webServerRows add rows to the table whose heading was just printed. The last two start
        // tables of their own. The && chain skips everything after a failure, so the output then
        // ends early.
        return warmUp() && requestRow() && streamRow() && memoryRows() && webServerRows() &&
               systemInfoTable() && exportTable();
    }

private:
    // A master file of the size, made once and linked to for every download.
    bool master(std::uint64_t size, std::string& path) {
        // The path is set before the lookup because the caller needs it for a known size too. The
        // name is the size in bytes: 4 KiB becomes /home/masters/4096.
        path = std::string(kMasterDirectory) + "/" + std::to_string(size);
        if (masters.count(size) != 0) return true;
        if (!createExportMaster(path, size)) {
            std::fprintf(stderr, "exportbench: cannot create %s\n", path.c_str());
            return false;
        }
        // Recorded only after success, so the set never names a master that was not fully written.
        masters.insert(size);
        return true;
    }

    // Makes the master on first use and links it at kExportPath. The link shares the master's
    // data, so when the request deletes the export only that name goes, and the next call can link
    // again.
    bool publishExport(std::uint64_t size, const std::string& systemInfo) {
        std::string source;
        if (!master(size, source)) return false;
        if (publish(source, kExportPath, systemInfo)) return true;
        std::fprintf(stderr, "exportbench: cannot publish %s\n", kExportPath);
        return false;
    }

    // The download did its job: exit status 0, headers and the whole file
    // (when we read the output), the export file deleted and no failure logged.
    static bool served(const Outcome& outcome, std::uint64_t size, bool counted) {
        // Adds up the fixed header text, the file name and the digits of the size, so any change
        // to the headers export.cgi sends must be repeated here. For a 4096 byte export that is 44
        // + 19 + 39 + 18 + 4 = 124 bytes, and 4220 bytes are expected in all.
        const std::uint64_t headerBytes =
            std::strlen("Content-Disposition:attachment;filename= \"\"\n") +
            std::strlen(std::strrchr(kExportPath, '/') + 1) +
            std::strlen("Content-Type:application/octet-stream \n") +
            std::strlen("Content-Length: \n\n") + std::to_string(size).size();
        // Callers that send the output into cat pass counted as false, since runIntoCat leaves
        // outputBytes at 0.
        bool whole = !counted || outcome.outputBytes == headerBytes + size;
        // The mere existence of the log is taken as a failure, whatever it contains.
        bool logged = fileExists(kDebugLogPath);
        if (outcome.status == 0 && whole && !fileExists(kExportPath) && !logged) return true;
        std::fprintf(stderr,
                     "exportbench: export.cgi did not serve the %s export: exit %d, %llu bytes "
                     "out (expected %llu), file %s, %s\n",
                     sizeText(size).c_str(), outcome.status,
                     static_cast<unsigned long long>(outcome.outputBytes),
                     static_cast<unsigned long long>(headerBytes + size),
                     fileExists(kExportPath) ? "left behind" : "deleted",
                     logged ? "failures in the debug log" : "nothing logged");
        return false;
    }

    // Publishes, runs and checks in that order. Only runDrained is timed, so neither the
    // publishing nor the checks are part of the outcome's seconds.
    bool request(const std::string& systemInfo, std::uint64_t size, Start start, Outcome& outcome) {
        return publishExport(size, systemInfo) && runDrained(cgi, start, outcome) &&
               served(outcome, size, true);
    }

    // The yardstick run has to exit with 0 and write nothing; otherwise its time would not stand
    // for a bare program start.
    bool nothing(Start start, Outcome& outcome) {
        if (!runDrained(noop, start, outcome)) return false;
        if (outcome.status == 0 && outcome.outputBytes == 0) return true;
        std::fprintf(stderr, "exportbench: %s exited with %d\n", noop.argv[0].c_str(),
                     outcome.status);
        return false;
    }

    // A request and a start of the no-op program, alternately first, `pairs`
    // times; the medians of each.
    bool requestPairs(const std::string& systemInfo, std::uint64_t size, int pairs,
                      Timing& requestTime, Timing& noopTime) {
        Samples requests;
        Samples noops;
        Outcome outcome;
        for (int i = 0; i < pairs; ++i) {
            for (int turn = 0; turn < 2; ++turn) {
                // Swaps the order from pair to pair, so that neither program always profits from
                // running second: pair 0 is request then no-op, pair 1 is no-op then request.
                if ((turn + i) % 2 == 0) {
                    if (!request(systemInfo, size, Start::spawn, outcome)) return false;
                    requests.add(outcome);
                } else {
                    if (!nothing(Start::spawn, outcome)) return false;
                    noops.add(outcome);
                }
            }
        }
        // Set only after all pairs succeeded; on failure the caller's timings keep their old
        // values.
        requestTime = requests.medians();
        noopTime = noops.medians();
        return true;
    }

    // The first requests create the semaphores and the shared segment, and
    // bring both programs into the page cache.
    bool warmUp() {
        // One object serves for both results, as neither is read.
        Timing ignored;
        SystemInfo info = systemInfoFile(8 * KiB, kExportPath);
        return requestPairs(info.text, 4 * KiB, plan.warmUp, ignored, ignored);
    }

    // The 4 KiB in the printed text is a literal and has to be kept equal to the size passed to
    // requestPairs. The size and element count of the information file are taken from the text
    // really built.
    bool requestRow() {
        SystemInfo info = systemInfoFile(8 * KiB, kExportPath);
        Timing requestTime;
        Timing noopTime;
        if (!requestPairs(info.text, 4 * KiB, plan.requestPairs, requestTime, noopTime)) {
            return false;
        }
        std::printf(
            "| One whole request: 4 KiB export, %s system information file (%d elements), "
            "referer naming a device, output to a pipe; median of %d | %s | %s: static program "
            "whose main returns 0 | %s | ≤ 1.5 |\n",
            sizeText(info.text.size()).c_str(), info.elements, plan.requestPairs,
            timingText(requestTime).c_str(), timingText(noopTime).c_str(),
            ratiosText(requestTime, noopTime).c_str());
        return true;
    }

    // Compares export.cgi piped into cat with cat piped into cat. The reading side is the same in
    // both, so the difference lies in the producer. Times cover both processes of the pipe.
    bool streamRow() {
        SystemInfo info = systemInfoFile(8 * KiB, kExportPath);
        std::string source;
        if (!master(plan.streamSize, source)) return false;
        // Reads the master itself, the same inode the published export links to, so both producers
        // read the same file data.
        Command plainCat{{catPath, source}, cgi.environment};
        Samples downloads;
        Samples copies;
        Outcome outcome;
        for (int i = 0; i < plan.streamPairs; ++i) {
            // Here the download always goes first in the pair. The byte count is not checked,
            // because the output goes to cat and not to us; exit status, deletion and log still
            // are.
            if (!publishExport(plan.streamSize, info.text) || !runIntoCat(cgi, catPath, outcome) ||
                !served(outcome, plan.streamSize, false)) {
                return false;
            }
            // Must come before the next run, which reuses and overwrites outcome.
            downloads.add(outcome);
            if (!runIntoCat(plainCat, catPath, outcome)) return false;
            copies.add(outcome);
        }
        Timing download = downloads.medians();
        Timing copy = copies.medians();
        std::printf(
            "| %s export: `export.cgi \\| cat >/dev/null`; median of %d | %s (%s) | %s (%s): "
            "`cat file \\| cat >/dev/null` | %s | ≤ 1.05 |\n",
            sizeText(plan.streamSize).c_str(), plan.streamPairs, timingText(download).c_str(),
            rateText(plan.streamSize, download.wall).c_str(), timingText(copy).c_str(),
            rateText(plan.streamSize, copy.wall).c_str(), ratiosText(download, copy).c_str());
        return true;
    }

    // Takes the highest peak of the runs, not the median. Start::fork is used here and for the
    // floor in memoryRows, so that memory the child holds between fork and exec weighs equally on
    // all the figures compared.
    bool peakMemory(const std::string& systemInfo, std::uint64_t size, long& peak) {
        Outcome outcome;
        peak = 0;
        for (int i = 0; i < plan.rssRuns; ++i) {
            if (!request(systemInfo, size, Start::fork, outcome)) return false;
            if (outcome.peakRssKiB > peak) peak = outcome.peakRssKiB;
        }
        return true;
    }

    // Three peaks are taken: the static program, a 1 KiB export and a large one. The first row
    // sets the small export against the static program. The second sets the large export against
    // the small one, so it shows whether memory grows with the file. With peaks of 1500 and 1508
    // KiB it would print +8 KiB.
    bool memoryRows() {
        SystemInfo info = systemInfoFile(8 * KiB, kExportPath);
        long floor = 0;
        Outcome outcome;
        for (int i = 0; i < plan.rssRuns; ++i) {
            if (!nothing(Start::fork, outcome)) return false;
            if (outcome.peakRssKiB > floor) floor = outcome.peakRssKiB;
        }
        long small = 0;
        long large = 0;
        if (!peakMemory(info.text, 1 * KiB, small) ||
            !peakMemory(info.text, plan.largeRssSize, large)) {
            return false;
        }
        std::printf(
            "| Peak resident memory, 1 KiB export; highest of %d | %ld KiB | %ld KiB: the static "
            "program, measured the same way | | |\n",
            plan.rssRuns, small, floor);
        std::printf(
            "| Peak resident memory, %s export; highest of %d | %ld KiB | %ld KiB: the 1 KiB "
            "export | %+ld KiB | ≤ +256 KiB |\n",
            sizeText(plan.largeRssSize).c_str(), plan.rssRuns, large, small, large - small);
        return true;
    }

    // The export through lighttpd with the project's snippet (streamed at
    // the client's pace), beside lighttpd sending the same bytes as a static
    // file, alternately first.
    bool webServerRows() {
        const std::string top = "/home/bench-web";
        const std::string root = top + "/www";
        const std::string staticFile = root + "/export.dat";
        std::string source;
        if (!master(plan.streamSize, source)) return false;
        // Failures are ignored as in run(); a directory that is really missing makes the symlink
        // or link below fail.
        mkdir(top.c_str(), 0755);
        mkdir(root.c_str(), 0755);
        mkdir((root + "/cgi-bin").c_str(), 0755);
        // The built program itself, and a hard link to the export's master.
        unlink((root + "/cgi-bin/export.cgi").c_str());
        // symlink and link both refuse an existing name, so leftovers are removed first.
        unlink(staticFile.c_str());
        // A relative target would be resolved from the cgi-bin directory; main accepts only
        // absolute program paths, so the link leads to the program. The static file is a second
        // name for the master's inode and survives the deletion of the export.
        if (symlink(cgi.argv[0].c_str(), (root + "/cgi-bin/export.cgi").c_str()) != 0 ||
            link(source.c_str(), staticFile.c_str()) != 0) {
            std::fprintf(stderr, "exportbench: cannot set up the web root %s\n", root.c_str());
            return false;
        }
        Lighttpd server(root, LIGHTTPD_SNIPPET);
        if (!server.ok()) return false;
        SystemInfo info = systemInfoFile(8 * KiB, kExportPath);
        std::vector<double> cgiTotals, staticTotals, cgiFirst, staticFirst;
        for (int i = 0; i < plan.webPairs; ++i) {
            for (int turn = 0; turn < 2; ++turn) {
                // The same alternation as in requestPairs. Only the turn through the CGI needs a
                // new export; the static file stays in place for all rounds.
                bool throughCgi = (turn + i) % 2 == 0;
                if (throughCgi && !publishExport(plan.streamSize, info.text)) return false;
                Transfer transfer;
                std::string url = server.url(throughCgi ? "/cgi-bin/export.cgi" : "/export.dat");
                // A transfer counts only with status 200 and exactly the size of the file. For the
                // CGI the export must also be gone and no debug log written once curl has
                // finished.
                if (!curlDownload(url, transfer) || transfer.httpStatus != 200 ||
                    transfer.bytes != plan.streamSize ||
                    (throughCgi && (fileExists(kExportPath) || fileExists(kDebugLogPath)))) {
                    std::fprintf(stderr,
                                 "exportbench: %s through lighttpd: status %d, %llu bytes\n",
                                 url.c_str(), transfer.httpStatus,
                                 static_cast<unsigned long long>(transfer.bytes));
                    // What export.cgi and lighttpd reported, for the reader of the failure.
                    std::system("cat /home/debugLog.txt /home/bench-web/lighttpd-error.log >&2");
                    return false;
                }
                (throughCgi ? cgiTotals : staticTotals).push_back(transfer.totalSeconds);
                (throughCgi ? cgiFirst : staticFirst).push_back(transfer.firstByteSeconds);
            }
        }
        // The four lists hold one value per round each, so each median is over webPairs downloads.
        double cgiTotal = median(cgiTotals);
        double staticTotal = median(staticTotals);
        std::printf(
            "| %s export downloaded by curl through lighttpd with "
            "deploy/lighttpd-export-cgi.conf; median of %d | %s (%s) | %s (%s): lighttpd sending "
            "the same file as a static file | %s | |\n",
            sizeText(plan.streamSize).c_str(), plan.webPairs, timeText(cgiTotal).c_str(),
            rateText(plan.streamSize, cgiTotal).c_str(), timeText(staticTotal).c_str(),
            rateText(plan.streamSize, staticTotal).c_str(),
            ratioText(cgiTotal, staticTotal).c_str());
        std::printf(
            "| Time to the first response byte (curl's time_starttransfer), %s export through "
            "lighttpd; median of %d | %s | %s: the static file | %s | |\n",
            sizeText(plan.streamSize).c_str(), plan.webPairs, timeText(median(cgiFirst)).c_str(),
            timeText(median(staticFirst)).c_str(),
            ratioText(median(cgiFirst), median(staticFirst)).c_str());
        return true;
    }

    // Only the information file varies; the export stays at 4 KiB. Each row measures the static
    // program anew, interleaved with its own requests, so a change in the machine's load between
    // rows does not distort the ratio. The first column shows the requested size, which the built
    // file may exceed by part of a device line.
    bool systemInfoTable() {
        std::printf(
            "\nRequest time by size of the system information file (4 KiB export), each row "
            "beside the static program:\n\n");
        std::printf(
            "| System information file | Elements | Runs | Request | Static program | Ratio |\n");
        std::printf("|---|---|---|---|---|---|\n");
        for (const auto& [size, runs] : plan.systemInfoRows) {
            SystemInfo info = systemInfoFile(size, kExportPath);
            Timing requestTime;
            Timing noopTime;
            if (!requestPairs(info.text, 4 * KiB, runs, requestTime, noopTime)) return false;
            std::printf("| %s | %d | %d | %s | %s | %s |\n", sizeText(size).c_str(), info.elements,
                        runs, timingText(requestTime).c_str(), timingText(noopTime).c_str(),
                        ratiosText(requestTime, noopTime).c_str());
        }
        return true;
    }

    // The opposite of systemInfoTable: the information file is fixed and the export grows. There
    // is no yardstick column. The time includes our own reading of the pipe and the start of the
    // program.
    bool exportTable() {
        std::printf(
            "\nRequest time by size of the export (8 KiB system information file, output "
            "read from a pipe to its end):\n\n");
        std::printf("| Export | Runs | Request | Throughput |\n");
        std::printf("|---|---|---|---|\n");
        SystemInfo info = systemInfoFile(8 * KiB, kExportPath);
        for (const auto& [size, runs] : plan.exportRows) {
            Samples samples;
            Outcome outcome;
            for (int i = 0; i < runs; ++i) {
                if (!request(info.text, size, Start::spawn, outcome)) return false;
                samples.add(outcome);
            }
            // The rate divides the size by the whole request time, start-up included. The
            // temporary string from rateText lives until the printf call ends, so its c_str()
            // stays valid there.
            Timing time = samples.medians();
            // Below a megabyte the start-up is all there is to see.
            std::printf("| %s | %d | %s | %s |\n", sizeText(size).c_str(), runs,
                        timingText(time).c_str(),
                        size >= MiB ? rateText(size, time.wall).c_str() : "");
        }
        return true;
    }

    // The constructor moves from parameters called plan and catPath like the members; inside its
    // body those names mean the emptied parameters.
    Plan plan;
    std::string catPath;
    Command cgi;
    Command noop;
    // Sizes whose master file exists, in bytes; the size alone identifies a master.
    std::set<std::uint64_t> masters;
};

// Exit status 2 marks a wrong command line, apart from 1 for a run that failed.
int usage() {
    std::fprintf(stderr, "usage: exportbench [--quick] EXPORT_CGI NOOP\n");
    return 2;
}

}  // namespace

// Checks the arguments, finds cat, enters the private device and only then builds and runs the
// benchmark. That order must stay: run() creates, links and deletes files under /home, which has
// to be the private one by then.
int main(int argc, char** argv) {
    bool quick = false;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (argv[i][0] == '-') {
            return usage();
        } else {
            paths.push_back(argv[i]);
        }
    }
    // Absolute paths are needed because the programs are started without a PATH search and one
    // becomes a symlink target. An empty argument fails here too, as its first character is the
    // terminating null.
    if (paths.size() != 2 || paths[0][0] != '/' || paths[1][0] != '/') return usage();
    // The full path is needed because cat is started without a search as well.
    std::string catPath = findInPath("cat");
    if (catPath.empty()) {
        std::fprintf(stderr, "exportbench: cat not found in PATH\n");
        return 1;
    }
    // The device's fixed paths and keys are ours alone for the run.
    if (!privatedevice::enterPrivateDevice("The benchmark publishes exports under /home",
                                           "scripts/bench")) {
        return 1;
    }
    Bench bench(quick ? quickPlan() : fullPlan(), paths[0], paths[1], catPath);
    bool completed = bench.run();
    std::fflush(stdout);
    return completed ? 0 : 1;
}
