// Where each writer of the power-cut workload stands: the number of the
// change it has begun and of the last one that returned. It lives on a disk
// that a power cut does not touch (the guest writes it with O_DIRECT to a
// second virtio disk that is served from a plain file), so that after the cut the
// checker knows exactly which changes were in flight.
#pragma once

#include <string>

namespace powercut {

enum class Writer { publisher = 0, editor = 1 };

struct Progress {
    unsigned begun = 0;     // change begun last
    unsigned finished = 0;  // change that returned last
};

class RoundJournal {
public:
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
};

}  // namespace powercut
