// powercut-flash-download JOURNAL SEED [--lose-page]
//     One publication and one download on /home over the failing NAND of
//     the flash faults (scripts/powercut --fs nand --faults): writes export 1
//     (bytes from SEED that do not compress, so that they stand on the chip
//     as they are), publishes it with export-publish, empties the kernel's
//     caches so that export.cgi reads the flash, runs export.cgi as the web
//     server would and checks its response by the download rules: the stated
//     length and exactly the published bytes, or fewer bytes than stated (a
//     download the browser reports as failed), or nothing at all. A body of
//     the stated length that is not the export, or longer than stated, is a
//     fault. JOURNAL: the round journal, zeroed first (the files must hold
//     their first states).
//     --lose-page: before the download one page of the export on the raw chip
//     (/dev/mtd0) loses its data, as a worn-out page does: programmed again
//     with zeros and its ECC left as it was, it no longer reads. The download
//     must then fall short of its stated length; the page is in an erase
//     block that holds the export alone, so that nothing else is lost.
//     Prints "POWERCUT DOWNLOAD whole|short|none BYTES STATED", or
//     "POWERCUT DOWNLOAD unpublished 0 - WHY", and a "POWERCUT FAULT" line
//     per fault.
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ConsoleMessages.h"
#include "PowercutPrograms.h"
#include "ProgramStart.h"
#include "RoundJournal.h"
#include "Workload.h"
#include "WorkloadFiles.h"
#include "util/FileDescriptor.h"

namespace {

constexpr char kChip[] = "/dev/mtd0";
constexpr char kResponsePath[] = "/tmp/powercut-download.response";
// No whole number of pages. An export that is to lose a page is more than
// two erase blocks' worth, so that one of them holds it alone; the others
// are smaller, for the failing flash's few spare blocks.
constexpr std::size_t kExportSize = 64 * 1024 + 5;
constexpr std::size_t kExportToLoseAPageSize = 300 * 1024 + 5;

std::string exportContent(unsigned seed, std::size_t size) {
    std::mt19937 random(seed);
    std::string content(size, '\0');
    for (char& byte : content) byte = static_cast<char>(random());
    return content;
}

// 1 once content is on the flash (fsync returned), -1 with why otherwise.
int writeDurably(const std::string& path, const std::string& content, std::string& why) {
    FileDescriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    std::size_t done = 0;
    while (file.valid() && done < content.size()) {
        ssize_t written = write(file.get(), content.data() + done, content.size() - done);
        if (written <= 0) break;
        done += static_cast<std::size_t>(written);
    }
    if (file.valid() && done == content.size() && fsync(file.get()) == 0 && file.close()) return 1;
    why = "the export cannot be written: " + std::string(std::strerror(errno));
    return -1;
}

// Where each 8-byte piece of the export starts: the export's bytes are
// random, so a piece names one place.
class PieceIndex {
public:
    explicit PieceIndex(const std::string& content) {
        for (std::size_t at = 0; at + sizeof(std::uint64_t) <= content.size(); ++at) {
            pieces.emplace_back(keyAt(content.data() + at), at);
        }
        std::sort(pieces.begin(), pieces.end());
    }
    // Whether the 32 bytes at data are a piece of the export.
    bool holds(const std::string& content, const char* data) const {
        auto found = std::lower_bound(pieces.begin(), pieces.end(),
                                      std::make_pair(keyAt(data), std::size_t{0}));
        return found != pieces.end() && found->first == keyAt(data) &&
               content.compare(found->second, 32, data, 32) == 0;
    }

private:
    static std::uint64_t keyAt(const char* data) {
        std::uint64_t key;
        std::memcpy(&key, data, sizeof key);
        return key;
    }
    std::vector<std::pair<std::uint64_t, std::size_t>> pieces;
};

// Finds an erase block of the raw chip (read without ECC: as programmed)
// whose every page after UBI's headers holds the export's bytes, and
// programs zeros over a page in its middle. Such a block holds nothing
// else: once the export is deleted nothing in it is live, and UBIFS neither
// reads it again nor lets its own checks scan it; it is erased when it is
// reused. The page's number, or -1 with why.
long losePageOf(const std::string& content, std::string& why) {
    FileDescriptor chip(open(kChip, O_RDWR | O_CLOEXEC));
    mtd_info_user info{};
    if (!chip.valid() || ioctl(chip.get(), MEMGETINFO, &info) != 0 ||
        ioctl(chip.get(), MTDFILEMODE, MTD_FILE_MODE_RAW) != 0) {
        why = std::string("the raw chip ") + kChip + " cannot be opened: " + std::strerror(errno);
        return -1;
    }
    const PieceIndex index(content);
    const long pagesPerBlock = static_cast<long>(info.erasesize / info.writesize);
    std::vector<char> page(info.writesize);
    for (long block = 0; block < static_cast<long>(info.size / info.erasesize); ++block) {
        bool onlyExport = true;
        // Page 0 holds UBI's headers. A page holds a node header (48 bytes)
        // in one of two places 1000 bytes apart at most.
        for (long number = 1; number < pagesPerBlock && onlyExport; ++number) {
            off_t at = static_cast<off_t>(block * pagesPerBlock + number) * info.writesize;
            onlyExport = pread(chip.get(), page.data(), page.size(), at) ==
                             static_cast<ssize_t>(page.size()) &&
                         (index.holds(content, page.data() + 200) ||
                          index.holds(content, page.data() + 1200));
        }
        if (!onlyExport) continue;
        long number = block * pagesPerBlock + pagesPerBlock / 2;
        // Raw, with the spare bytes all ones: the page's ECC stays as it
        // was, its data goes to zeros (a program only clears bits).
        std::vector<unsigned char> zeros(info.writesize, 0);
        std::vector<unsigned char> spare(info.oobsize, 0xFF);
        mtd_write_req program{};
        program.start = static_cast<__u64>(number) * info.writesize;
        program.len = zeros.size();
        program.ooblen = spare.size();
        program.usr_data = reinterpret_cast<std::uintptr_t>(zeros.data());
        program.usr_oob = reinterpret_cast<std::uintptr_t>(spare.data());
        program.mode = MTD_OPS_RAW;
        if (ioctl(chip.get(), MEMWRITE, &program) != 0) {
            why =
                "page " + std::to_string(number) + " cannot be programmed: " + std::strerror(errno);
            return -1;
        }
        return number;
    }
    why = "no erase block of the chip holds the export alone";
    return -1;
}

// The page cache would otherwise serve the download from memory.
int dropCaches() {
    FileDescriptor control(open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC));
    return control.valid() && write(control.get(), "3\n", 2) == 2 ? 1 : -1;
}

struct Response {
    std::string outcome;  // whole, short or none
    std::size_t bytes = 0;
    std::string stated = "-";
    std::vector<std::string> faults;
};

// The response by the download rules, against the bytes published.
Response judge(const std::string& response, const std::string& published) {
    Response judged;
    if (response.empty()) {
        judged.outcome = "none";
        return judged;
    }
    std::string::size_type end = response.find("\n\n");
    if (end == std::string::npos) {
        // Header lines cut off: the browser gets no download at all.
        judged.outcome = "short";
        return judged;
    }
    std::string headers = response.substr(0, end + 1);
    std::string body = response.substr(end + 2);
    judged.bytes = body.size();
    const std::string field = "\nContent-Length: ";
    std::string::size_type at = ("\n" + headers).find(field);
    if (at == std::string::npos) {
        judged.outcome = body == published ? "whole" : "short";
        judged.faults.push_back("the response states no length: a body cut short looks whole");
        return judged;
    }
    judged.stated = headers.substr(at + field.size() - 1);
    judged.stated = judged.stated.substr(0, judged.stated.find('\n'));
    char* digitsEnd = nullptr;
    unsigned long long stated = std::strtoull(judged.stated.c_str(), &digitsEnd, 10);
    if (judged.stated.empty() || *digitsEnd != '\0') {
        judged.outcome = "short";
        judged.faults.push_back("the stated length is no number: " + judged.stated);
    } else if (body.size() < stated) {
        judged.outcome = "short";
    } else {
        judged.outcome = "whole";
        if (body.size() > stated) {
            judged.faults.push_back("the body is longer than the stated length");
        } else if (body != published) {
            judged.faults.push_back("a complete-looking download of " + judged.stated +
                                    " bytes that are not the export published");
        }
    }
    return judged;
}

}  // namespace

int main(int argc, char** argv) {
    const char usage[] = "powercut-flash-download JOURNAL SEED [--lose-page]";
    bool losePage = argc == 4 && std::string(argv[3]) == "--lose-page";
    if ((!losePage && !powercut::hasArguments(argc, 2, usage)) ||
        !powercut::mayTouchHome("powercut-flash-download")) {
        return 2;
    }
    powercut::RoundJournal journal(argv[1]);
    for (powercut::Writer writer : {powercut::Writer::publisher, powercut::Writer::editor,
                                    powercut::Writer::browser0, powercut::Writer::browser1}) {
        if (!journal.isOpen() || journal.record(writer, {}) != 1) {
            std::printf("%s cannot write the round journal %s\n", powercut::kWorkloadFailedMessage,
                        argv[1]);
            return 1;
        }
    }
    const powercut::DevicePrograms programs = {kExportCgiProgram, kExportPublishProgram,
                                               kDeviceFlagProgram};
    const std::string content = exportContent(powercut::numberArgument(argv[2]),
                                              losePage ? kExportToLoseAPageSize : kExportSize);

    // A flash that fails a write may leave no export to download: then the
    // round has nothing to check here.
    std::string why;
    if (writeDurably(powercut::exportPath(1), content, why) != 1) {
        std::printf("%s unpublished 0 - %s\n", powercut::kDownloadMessage, why.c_str());
        return 0;
    }
    int published = powercut::publishExport(programs, journal, 1);
    if (published != 0) {
        std::printf("%s unpublished 0 - export-publish exited with %d\n",
                    powercut::kDownloadMessage, published);
        return 0;
    }
    std::vector<std::string> faults;
    // A sync commits UBIFS's journal: the export's data is then in the index,
    // not in the journal that the next mount replays, and a page lost from
    // it fails reading the file only, as on a device whose export was
    // written long before.
    sync();
    long lostPage = -1;
    if (losePage) {
        lostPage = losePageOf(content, why);
        if (lostPage < 0) faults.push_back(why);
    }
    if (dropCaches() != 1) faults.push_back("the kernel's caches cannot be emptied");

    powercut::downloadExport(programs, journal, powercut::Writer::browser0, 1, 0, kResponsePath);
    sync();
    std::string response;
    if (!powercut::readWholeFile(kResponsePath, response)) {
        faults.push_back("the response cannot be read back");
    }
    unlink(kResponsePath);
    Response judged = judge(response, content);
    faults.insert(faults.end(), judged.faults.begin(), judged.faults.end());
    if (lostPage >= 0 && judged.outcome != "short") {
        faults.push_back("page " + std::to_string(lostPage) +
                         " lost its data, yet the download ended " + judged.outcome);
    }
    std::printf("%s %s %zu %s\n", powercut::kDownloadMessage, judged.outcome.c_str(), judged.bytes,
                judged.stated.c_str());
    for (const std::string& fault : faults) {
        std::printf("%s %s\n", powercut::kFaultMessage, fault.c_str());
    }
    return faults.empty() ? 0 : 1;
}
