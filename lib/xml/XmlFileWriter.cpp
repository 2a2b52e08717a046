#include "xml/XmlFileWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <libgen.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "DeviceConstants.h"
#include "log/DebugLog.h"
#include "util/FileDescriptor.h"
#include "util/LibcHandles.h"
#include "xml/XmlFileReader.h"

namespace {

// Removes a temporary file unless it was renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : path(std::move(path)) {}
    ~TemporaryFile() {
        if (!path.empty()) unlink(path.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    void keep() { path.clear(); }

private:
    std::string path;
};

bool writeAllAt(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t written = pwrite(fd, text.data() + done, text.size() - done, done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// dirname or basename of path; both may change the text they are given.
std::string partOf(const std::string& path, char* (*part)(char*)) {
    std::vector<char> copy(path.begin(), path.end());
    copy.push_back('\0');
    return part(copy.data());
}

std::string directoryOf(const std::string& path) { return partOf(path, dirname); }

std::string baseNameOf(const std::string& path) { return partOf(path, basename); }

// false when the directory's fsync fails: the rename may then never reach
// the medium (a flash that lost its power or its last spare block). A file
// system that cannot sync a directory (EINVAL) makes the rename as durable
// as it can.
bool syncDirectory(const std::string& directory) {
    FileDescriptor dir(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return !dir.valid() || fsync(dir.get()) == 0 || errno == EINVAL;
}

enum class Outcome { written, failed, notPossible };

// A save holds an flock on its temporary file until the rename. A temporary
// file of the target that no process holds belongs to a save that was killed
// or cut off by a power failure before its rename, and would stay on the
// flash for good; the next save removes it. Saves of one file are serialised
// by their users' lock, so no other save can be between its mkostemp and its
// flock.
// Temporary files are named ".NAME.tmp-" and mkostemp's six characters.
constexpr char kTemporaryMark[] = ".tmp-";
constexpr std::size_t kTemporarySuffixLength = 6;

void removeStaleTemporaries(const std::string& directory, const std::string& baseName) {
    const std::string prefix = "." + baseName + kTemporaryMark;
    std::vector<std::string> stale;
    DirectoryStream dir(opendir(directory.c_str()));
    if (!dir) return;
    // Bounded: a directory of the device holds a handful of files.
    for (int count = 0; count < 10000; ++count) {
        dirent* entry = readdir(dir.get());
        if (entry == nullptr) break;
        std::string name = entry->d_name;
        if (name.size() != prefix.size() + kTemporarySuffixLength ||
            name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        stale.push_back(directory + "/" + name);
    }
    dir.reset();
    for (const std::string& path : stale) {
        FileDescriptor candidate(
            open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat status;
        if (candidate.get() >= 0 && fstat(candidate.get(), &status) == 0 &&
            S_ISREG(status.st_mode) && flock(candidate.get(), LOCK_EX | LOCK_NB) == 0) {
            unlink(path.c_str());
        }
    }
}

// The one answer to "can this file be replaced by a rename at all?", given
// the error of a step that only a replacement takes: creating the temporary
// beside the file, giving it the file's owner and mode, renaming it over the
// file. These errors come from the place and stay as long as it does: a
// directory in which this process may create no file (EACCES, EPERM) or that
// is mounted read-only while the file itself is writable (a settings file
// bind-mounted into a read-only root: EROFS), a name that leaves no room for
// the temporary's (ENAMETOOLONG), an owner this process cannot give (EPERM;
// EINVAL for one its user namespace does not know), a file that is itself a
// mount point (EBUSY) or lies on another mount than its directory (EXDEV).
// Such a file is rewritten in place, as the device's contract has every save
// rewrite its file. Any other error is this save's own: no room, no
// descriptors, no memory (ENOSPC, EDQUOT, EMFILE, ENFILE, ENOMEM), a failing
// medium, or a temporary that went missing; the in-place rewrite would meet
// the same lack and could leave the file torn, so the save fails with the old
// file whole.
Outcome afterFailedStep(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
        case ENAMETOOLONG:
        case EINVAL:
        case EBUSY:
        case EXDEV:
            return Outcome::notPossible;
        default:
            return Outcome::failed;
    }
}

// Write beside the file and rename over it: readers see the old or the new
// document, never a mixture, and a full file system leaves the old one.
Outcome replaceAtomically(const std::string& target, const struct stat& old,
                          const std::string& text) {
    std::string directory = directoryOf(target);
    removeStaleTemporaries(directory, baseNameOf(target));
    std::vector<char> name;
    std::string pattern = directory + "/." + baseNameOf(target) + kTemporaryMark + "XXXXXX";
    name.assign(pattern.begin(), pattern.end());
    name.push_back('\0');

    FileDescriptor file(mkostemp(name.data(), O_CLOEXEC));
    if (!file.valid()) return afterFailedStep(errno);
    TemporaryFile temporary(name.data());
    // The lock outlives the close below, on a second descriptor, until the
    // rename is done. Without a lock or a second descriptor (ENOLCK, EMFILE)
    // the save goes on unlocked, never in place: the worst another save's
    // sweep can then do is remove the temporary, and the rename fails with
    // the old file whole. The second descriptor is close-on-exec like the
    // first (dup would clear that): a program that starts another while it
    // saves on another thread must not hand the child the temporary's lock,
    // or a temporary that is gone, for the child's whole life.
    FileDescriptor inProgress;
    if (flock(file.get(), LOCK_EX) == 0) inProgress.reset(fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
    // Other processes of the device must keep their access to the file: a
    // replacement that cannot have its owner and mode is not made.
    if (fchown(file.get(), old.st_uid, old.st_gid) != 0 ||
        fchmod(file.get(), old.st_mode & 07777) != 0) {
        return afterFailedStep(errno);
    }

    if (!writeAllAt(file.get(), text) || fsync(file.get()) != 0 || !file.close()) {
        return Outcome::failed;
    }
    if (rename(name.data(), target.c_str()) != 0) return afterFailedStep(errno);
    temporary.keep();
    // The new document is in place, but a save whose rename may not last
    // does not say it was written.
    if (!syncDirectory(directory)) return Outcome::failed;
    return Outcome::written;
}

// Opens target for writing, creating it when missing; created tells whether
// this call may have created it.
int openForRewrite(const std::string& target, bool& created) {
    created = false;
    int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    created = true;
    return open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
}

// Only for a new file (or one that is no regular file), and for a file that
// cannot be replaced (afterFailedStep). Not atomic: a power cut can leave the
// file empty or half written. Space is reserved first so that a full file
// system fails before the old content is touched. fallocate, not
// posix_fallocate: where the file system cannot reserve (UBIFS, ramfs)
// glibc's stand-in reads the file, which this write-only descriptor refuses,
// and every rewrite of an existing file failed there. A file this save
// created is only there for good once its directory entry is: UBIFS can
// lose a synced file whose directory was not synced.
Outcome rewriteInPlace(const std::string& target, const std::string& text) {
    bool created = false;
    FileDescriptor file(openForRewrite(target, created));
    if (!file.valid()) return Outcome::failed;
    if (!text.empty() && fallocate(file.get(), 0, 0, static_cast<off_t>(text.size())) != 0 &&
        errno != EOPNOTSUPP && errno != EINVAL) {
        return Outcome::failed;
    }
    if (!writeAllAt(file.get(), text) ||
        ftruncate(file.get(), static_cast<off_t>(text.size())) != 0 || fsync(file.get()) != 0 ||
        !file.close()) {
        return Outcome::failed;
    }
    if (created) {
        // Through a symlink the new file lies in the directory of the link's target.
        char resolved[PATH_MAX];
        const bool found = realpath(target.c_str(), resolved) != nullptr;
        if (!syncDirectory(directoryOf(found ? std::string(resolved) : target))) {
            return Outcome::failed;
        }
    }
    return Outcome::written;
}

Outcome save(const std::string& path, const std::string& text) {
    if (path.empty()) return Outcome::failed;
    // Resolve links so that a symlinked file stays a symlink.
    char resolved[PATH_MAX];
    struct stat old;
    if (realpath(path.c_str(), resolved) == nullptr || stat(resolved, &old) != 0 ||
        !S_ISREG(old.st_mode)) {
        return rewriteInPlace(path, text);
    }
    Outcome outcome = replaceAtomically(resolved, old, text);
    if (outcome == Outcome::notPossible) outcome = rewriteInPlace(resolved, text);
    return outcome;
}

}  // namespace

bool printXmlDocument(const TiXmlDocument& document, std::string& text) {
    char* data = nullptr;
    std::size_t size = 0;
    FILE* stream = open_memstream(&data, &size);
    if (stream == nullptr) return false;
    bool printed = document.SaveFile(stream);
    bool closed = std::fclose(stream) == 0;
    MallocedMemory<char> owned(data);
    if (!printed || !closed) return false;
    text.assign(data, size);
    return true;
}

int writeXmlFile(const TiXmlDocument& document, const std::string& path) {
    std::string text;
    bool printed = printXmlDocument(document, text);
    // TinyXML prints whatever it holds, also what it cannot read: a text that
    // is no UTF-8 in a UTF-8 document, loaded from a file another tool wrote,
    // can print into a file that no longer loads. Such a text never replaces
    // the file. A document without any node prints empty; that is saved.
    if (printed && document.FirstChild() != nullptr &&
        xmlTextLoads(text, TIXML_ENCODING_UNKNOWN) != 1) {
        writeDebugLog(kDebugLogPath,
                      "ERROR: XmlOperator::%s\t file %s would not load again, not saved\n",
                      "saveXml", path.c_str());
        return -1;
    }
    if (printed && save(path, text) == Outcome::written) return 1;
    writeDebugLog(kDebugLogPath, "ERROR: XmlOperator::%s\t save file %s error\n", "saveXml",
                  path.c_str());
    return -1;
}
