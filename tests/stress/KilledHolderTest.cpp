// Processes killed with SIGKILL while they may hold one of the device's
// locks: a killed holder must never leave its lock held, and a process
// killed while saving the system information file must leave it whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CgiCrowd.h"
#include "ChildProcess.h"
#include "DeviceConstants.h"
#include "DeviceFixtures.h"
#include "DeviceSandbox.h"
#include "ExportWorld.h"
#include "ipc/Semaphore.h"
#include "xml/XmlOperator.h"

namespace {

using stress::Clock;
using testsupport::ChildProcess;

constexpr int kKillRounds = 40;

// One byte that a child sets while it holds the lock, readable by the parent
// after the child is dead.
class SharedFlag {
public:
    SharedFlag()
        : page(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {}
    ~SharedFlag() {
        if (page != MAP_FAILED) munmap(page, 4096);
    }
    SharedFlag(const SharedFlag&) = delete;
    SharedFlag& operator=(const SharedFlag&) = delete;
    bool valid() const { return page != MAP_FAILED; }
    volatile unsigned char& value() { return *static_cast<volatile unsigned char*>(page); }

private:
    void* page;
};

void pauseMicroseconds(std::mt19937& random, int most) {
    std::uniform_int_distribution<int> pause(0, most);
    std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
}

// Takes the lock of key, does one step while it holds it (holding tells the
// parent so), and lets go, over and over until killed. 0, or 2 when the lock
// failed, 3 when a step did.
template <typename Step>
int stepsUnderLock(key_t key, volatile unsigned char& holding, unsigned seed, Step step) {
    std::mt19937 random(seed);
    Semaphore lock;
    lock.SemaphoreInit(key);
    for (int index = 0; index < 100000; ++index) {
        if (lock.lock() != 0) return 2;
        holding = 1;
        if (!step(index, random)) return 3;
        holding = 0;
        lock.unlock();
        pauseMicroseconds(random, 100);
    }
    return 0;
}

// A device process that sets device flags under the segment's lock.
int flagSetter(volatile unsigned char& holding, unsigned seed) {
    int id = shmget(kDeviceSegmentKey, kDeviceSegmentSize, IPC_CREAT | kDeviceSegmentMode);
    auto* segment = static_cast<unsigned char*>(shmat(id, nullptr, 0));
    if (segment == reinterpret_cast<unsigned char*>(-1)) return 1;
    return stepsUnderLock(kDeviceSemaphoreKey, holding, seed, [&](int step, std::mt19937& random) {
        segment[kDeviceFlagOffset + step % kDeviceFlagCount] = testsupport::kFlagSet;
        pauseMicroseconds(random, 400);
        return true;
    });
}

// The publishing process: loads, changes and saves the file under its lock.
int publisher(volatile unsigned char& holding, unsigned seed) {
    return stepsUnderLock(kSystemInfoSemaphoreKey, holding, seed, [](int step, std::mt19937&) {
        XmlOperator xml;
        if (xml.openXml(kSystemInfoPath) != 1) return false;
        xml.setNodeTextValue(kOutputDescElement, stress::exportPath(step));
        return true;
    });
}

// Temporary files that saves killed before their rename left in /home.
std::vector<std::string> leftoverTemporaries() {
    std::vector<std::string> paths;
    for (const std::string& name : testsupport::entriesOf("/home")) {
        if (name.rfind(".curr_sys_info.xml.", 0) == 0) paths.push_back("/home/" + name);
    }
    return paths;
}

// Makes the leftovers look as old as they would be by the next save on a
// device, where kills are rare.
void ageLeftovers() {
    for (const std::string& path : leftoverTemporaries()) {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - 3600;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
}

struct HolderCase {
    const char* name;
    key_t key;
    int (*body)(volatile unsigned char&, unsigned);
};

void PrintTo(const HolderCase& holder, std::ostream* out) { *out << holder.name; }

class KilledHolder : public ::testing::TestWithParam<HolderCase> {
protected:
    void SetUp() override {
        testsupport::resetDeviceState();
        testsupport::writeFile(kSystemInfoPath, testsupport::systemInfoXml(""));
        testsupport::fillDeviceSegment(3);
        // The semaphores exist before the kills begin, as on a running device:
        // a kill between creating a semaphore and setting its value is the
        // one window no lock can cover (see SECURITY.md).
        for (key_t key : {kDeviceSemaphoreKey, kSystemInfoSemaphoreKey}) {
            Semaphore semaphore;
            semaphore.SemaphoreInit(key);
        }
    }
};

TEST_P(KilledHolder, KilledAtRandomPointsNeverLeavesTheLockHeld) {
    const HolderCase& holder = GetParam();
    SharedFlag holding;
    ASSERT_TRUE(holding.valid());
    std::mt19937 random(17);
    int killedHolding = 0;
    for (int round = 0; round < kKillRounds; ++round) {
        holding.value() = 0;
        ChildProcess child([&](ChildProcess& self) {
            self.ready();
            return holder.body(holding.value(), static_cast<unsigned>(round));
        });
        ASSERT_TRUE(child.waitReady(10000));
        pauseMicroseconds(random, 5000);
        child.kill(SIGKILL);
        ASSERT_EQ(child.wait(), 128 + SIGKILL) << "round " << round;
        if (holding.value() == 1) ++killedHolding;

        ASSERT_EQ(testsupport::semaphoreState(holder.key).value, 1)
            << "lock left held after round " << round;
        ASSERT_TRUE(testsupport::systemInfoIsIntact(testsupport::readFile(kSystemInfoPath)))
            << "after round " << round;
    }
    // Without kills inside the lock this test would prove nothing.
    EXPECT_GT(killedHolding, 0);
    std::printf("%s: %d of %d kills hit a holder of the lock; %zu temporary files left\n",
                holder.name, killedHolding, kKillRounds, leftoverTemporaries().size());
    ageLeftovers();

    // The lock still works: a request runs to its end and serves.
    stress::writeExport(1000);
    testsupport::writeFile(kSystemInfoPath, testsupport::systemInfoXml(stress::exportPath(1000)));
    testsupport::ProcessResult result = testsupport::runExportCgi("/devices_/7");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(stress::classifyResponse(result.output), 1000);
    // Its save cleared what killed saves left behind.
    EXPECT_TRUE(leftoverTemporaries().empty());
}

INSTANTIATE_TEST_SUITE_P(
    DeviceLocks, KilledHolder,
    ::testing::Values(HolderCase{"device segment lock", kDeviceSemaphoreKey, flagSetter},
                      HolderCase{"system information lock", kSystemInfoSemaphoreKey, publisher}),
    [](const ::testing::TestParamInfo<HolderCase>& info) {
        return info.param.key == kDeviceSemaphoreKey ? std::string("DeviceSegmentLock")
                                                     : std::string("SystemInfoLock");
    });

// export.cgi itself killed at random points of its request, beside a
// publisher that is killed too.
TEST(KilledRequests, KilledAtRandomPointsLeaveNoLockHeldAndTheFileWhole) {
    testsupport::resetDeviceState();
    testsupport::writeFile(kSystemInfoPath, testsupport::systemInfoXml(""));
    testsupport::fillDeviceSegment(3);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(120);
    std::mt19937 random(23);
    SharedFlag holding;
    ASSERT_TRUE(holding.valid());

    int killed = 0;
    for (int round = 0; round < kKillRounds / 2; ++round) {
        ChildProcess publishing([&](ChildProcess& self) {
            self.ready();
            return publisher(holding.value(), static_cast<unsigned>(round));
        });
        ASSERT_TRUE(publishing.waitReady(10000));
        stress::CgiCrowd crowd(8);
        for (int i = 0; i < 6; ++i) {
            int index = crowd.start("http://device.local/devices_/" + std::to_string(i), deadline);
            ASSERT_GE(index, 0);
            if (i % 2 == 0) {
                pauseMicroseconds(random, 8000);
                crowd.kill(index);
                ++killed;
            }
        }
        pauseMicroseconds(random, 3000);
        publishing.kill(SIGKILL);
        publishing.wait();
        ASSERT_TRUE(crowd.finish(deadline)) << "requests still running in round " << round;
        for (const stress::CgiRun& run : crowd.runs()) {
            if (!run.killed) {
                EXPECT_EQ(run.exitStatus(), 0) << run.referer;
            }
        }
        ASSERT_EQ(testsupport::semaphoreState(kSystemInfoSemaphoreKey).value, 1) << round;
        ASSERT_EQ(testsupport::semaphoreState(kDeviceSemaphoreKey).value, 1) << round;
        ASSERT_TRUE(testsupport::systemInfoIsIntact(testsupport::readFile(kSystemInfoPath)))
            << round;
    }
    std::printf("%d requests killed; %zu temporary files left\n", killed,
                leftoverTemporaries().size());
    ageLeftovers();

    stress::writeExport(2000);
    testsupport::writeFile(kSystemInfoPath, testsupport::systemInfoXml(stress::exportPath(2000)));
    testsupport::ProcessResult result = testsupport::runExportCgi(nullptr);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(stress::classifyResponse(result.output), 2000);
    EXPECT_TRUE(leftoverTemporaries().empty());
}

}  // namespace
