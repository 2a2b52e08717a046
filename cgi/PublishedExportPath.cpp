// Lookup and reset of the export path published in the system information file.
#include <memory>

#include "DeviceConstants.h"
#include "ExportRequest.h"
#include "ipc/Semaphore.h"
#include "ipc/SemaphoreLock.h"
#include "log/DebugLog.h"
#include "xml/XmlOperator.h"

// The system information file is shared with the process that publishes
// exports; its semaphore is held from before the load until the document is
// gone. A lock that cannot be had is not examined: the request goes on
// without it, as every step of the request does.

int getOutputDescFileName(std::string& path) {
    path.clear();
    Semaphore semaphore;
    semaphore.SemaphoreInit(kSystemInfoSemaphoreKey);
    SemaphoreLock lock(&semaphore);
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
    Semaphore semaphore;
    semaphore.SemaphoreInit(kSystemInfoSemaphoreKey);
    SemaphoreLock lock(&semaphore);
    auto systemInfo = std::make_unique<XmlOperator>();
    if (systemInfo->openXml(kSystemInfoPath) != 1) return -1;
    for (int attempt = 0; attempt < kResetAttempts; ++attempt) {
        if (systemInfo->setNodeTextValue(kOutputDescElement, value) == 1) return 1;
    }
    return -1;
}
