// Lookup and reset of the export path published in the system information file.
#include <memory>

#include "DeviceConstants.h"
#include "ExportRequest.h"
#include "ipc/Semaphore.h"
#include "ipc/SemaphoreLock.h"
#include "log/DebugLog.h"
#include "xml/XmlOperator.h"

namespace {

// The system information file, loaded under its semaphore. The file is
// shared with the process that publishes exports: the lock is taken before
// the load and given back after the document is gone (members end in reverse
// order). A lock that cannot be had is not examined: the request goes on
// without it, as every step of the request does.
class LockedSystemInfo {
public:
    LockedSystemInfo() : lock(initialised(semaphore)), document(std::make_unique<XmlOperator>()) {
        loaded = document->openXml(kSystemInfoPath) == 1;
    }
    bool isLoaded() const { return loaded; }
    XmlOperator* operator->() const { return document.get(); }

private:
    static Semaphore* initialised(Semaphore& semaphore) {
        semaphore.SemaphoreInit(kSystemInfoSemaphoreKey);
        return &semaphore;
    }

    Semaphore semaphore;
    SemaphoreLock lock;
    std::unique_ptr<XmlOperator> document;
    bool loaded = false;
};

}  // namespace

int getOutputDescFileName(std::string& path) {
    path.clear();
    LockedSystemInfo systemInfo;
    if (!systemInfo.isLoaded()) return -1;
    int result = systemInfo->queryNodeTextValue(kOutputDescElement, path);
    if (path.empty()) {
        writeDebugLog(kDebugLogPath, "@Ombrix::%s() get it is empty!\n", "getOutputDescFileName");
        result = -1;
    }
    return result;
}

int setOutputDescFileName(std::string value) {
    LockedSystemInfo systemInfo;
    if (!systemInfo.isLoaded()) return -1;
    for (int attempt = 0; attempt < kResetAttempts; ++attempt) {
        if (systemInfo->setNodeTextValue(kOutputDescElement, value) == 1) return 1;
    }
    return -1;
}
