// Lookup and reset of the export path published in the system information file.
#include <memory>

#include "DeviceConstants.h"
#include "ExportRequest.h"
#include "ipc/Semaphore.h"
#include "log/DebugLog.h"
#include "xml/XmlOperator.h"

namespace {

// The system information file is shared with the process that publishes
// exports; its semaphore is held from before the load until the document is
// gone.
class SystemInfoLock {
public:
    SystemInfoLock() {
        semaphore.SemaphoreInit(kSystemInfoSemaphoreKey);
        semaphore.lock();
    }
    ~SystemInfoLock() { semaphore.unlock(); }
    SystemInfoLock(const SystemInfoLock&) = delete;
    SystemInfoLock& operator=(const SystemInfoLock&) = delete;

private:
    Semaphore semaphore;
};

}  // namespace

int getOutputDescFileName(std::string& path) {
    path.clear();
    SystemInfoLock lock;
    auto systemInfo = std::make_unique<XmlOperator>();
    if (systemInfo->openXml(kSystemInfoPath) != 1) return -1;
    int result = systemInfo->queryNodeTextValue(kOutputDescElement, path);
    if (path.empty()) {
        writeDebugLog(kDebugLogPath, "@Ombrix::%s() get it is empty!\n", "getOutputDescFileName");
        result = -1;
    }
    return result;
}

int setOutputDescFileName(std::string value) {
    SystemInfoLock lock;
    auto systemInfo = std::make_unique<XmlOperator>();
    if (systemInfo->openXml(kSystemInfoPath) != 1) return -1;
    for (int attempt = 0; attempt < kOutputDescResetAttempts; ++attempt) {
        if (systemInfo->setNodeTextValue(kOutputDescElement, value) == 1) return 1;
    }
    return -1;
}
