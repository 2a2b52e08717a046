// Where each writer of the power-cut workload stands: the number of the
// change it has begun, of the last one that returned, and the phase of the
// save in flight. It lives where a power cut does not touch it: a second
// virtio disk served from a plain file (VM rounds), or a region past the end
// of the file system on the recorded disk, whose writes the replay always
// keeps (the guest writes it with O_DIRECT, so a record is in the recorded
// write log before the writer goes on). After the cut the checker knows
// exactly which changes were in flight.
#pragma once

#include <string>

namespace powercut {

// The browsers' downloads are journalled too: each may reset the system
// information file's outputDescFile.
enum class Writer { publisher = 0, editor = 1, browser0 = 2, browser1 = 3 };
inline constexpr unsigned kBrowserCount = 2;

// The phases of a save, in order, as the journal names them.
inline constexpr const char* kSavePhases[] = {"begun",   "written",   "fsynced",
                                              "renamed", "dirsynced", "returned"};

struct Progress {
    unsigned begun = 0;              // change begun last
    unsigned finished = 0;           // change that returned last
    std::string phase = "returned";  // of the change begun last
    // A browser's last download that returned: the publication begun last
    // when it returned (its reset, if any, came before).
    unsigned seen = 0;
};

class RoundJournal {
public:
    // path, or path@offset: the journal starts offset bytes into the file.
    explicit RoundJournal(const std::string& path);
    ~RoundJournal();
    RoundJournal(const RoundJournal&) = delete;
    RoundJournal& operator=(const RoundJournal&) = delete;

    bool isOpen() const { return fd >= 0; }
    // 1 once the record is on the journal's storage, -1 otherwise.
    int record(Writer writer, const Progress& progress);
    // 1 with the writer's record (zeros for a journal never written), or -1.
    int read(Writer writer, Progress& progress);

private:
    int fd = -1;
    off_t offset = 0;
};

}  // namespace powercut
