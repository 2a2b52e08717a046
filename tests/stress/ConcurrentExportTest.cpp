// Many export requests at once while the device's publishing process keeps
// publishing new export files: what each browser gets, what is deleted, and
// what the shared state looks like afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "CgiCrowd.h"
#include "ChildProcess.h"
#include "DeviceConstants.h"
#include "DeviceFixtures.h"
#include "DeviceSandbox.h"
#include "ExportWorld.h"
#include "xml/XmlOperator.h"

namespace {

using stress::Clock;
using testsupport::ChildProcess;

constexpr int kRequests = 300;
constexpr int kPublications = 150;
constexpr std::size_t kAtOnce = 12;
constexpr auto kTimeLimit = std::chrono::seconds(120);
const char kPublisherLog[] = "/home/publisher.log";
const char kObserverStop[] = "/home/observer.stop";
const char kObserverReport[] = "/home/observer.report";

// A referer as browsers send them, and the device flag it clears (-1: none).
struct Referer {
    std::string text;
    int clearedDevice;
};

Referer randomReferer(std::mt19937& random) {
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> device(0, 34);
    std::uniform_int_distribution<int> beyond(35, 255);
    switch (kind(random)) {
        case 0:
            return {"http://device.local/index.html", -1};
        case 1: {
            int number = beyond(random);  // past the segment: ignored
            return {"http://device.local/devices_/" + std::to_string(number), -1};
        }
        case 2: {
            int number = device(random);  // only the low 8 bits count
            return {"http://device.local/devices_/" + std::to_string(256 + number), number};
        }
        default: {
            int number = device(random);
            return {"http://device.local/devices_/" + std::to_string(number) + "?tab=1", number};
        }
    }
}

// "INDEX PREVIOUS" lines of the publisher.
struct Publications {
    std::set<int> published;
    std::set<std::string> replaced;  // paths overwritten while still published
};

Publications readPublications() {
    Publications result;
    std::istringstream lines(testsupport::readFile(kPublisherLog));
    int index;
    std::string previous;
    while (lines >> index >> previous) {
        result.published.insert(index);
        if (previous != "-") result.replaced.insert(previous);
    }
    return result;
}

std::string publishedNow() {
    XmlOperator xml;
    std::string path;
    if (xml.openXml(kSystemInfoPath) != 1) return "<unreadable>";
    xml.queryNodeTextValue(kOutputDescElement, path);
    return path;
}

TEST(ConcurrentExport, ManyRequestsWhileExportsArePublished) {
    testsupport::resetDeviceState();
    testsupport::writeFile(kSystemInfoPath, testsupport::systemInfoXml(""));
    const std::string segment = testsupport::fillDeviceSegment(7);
    ASSERT_EQ(segment.size(), kDeviceSegmentSize);
    const Clock::time_point deadline = Clock::now() + kTimeLimit;

    ChildProcess publisher([&](ChildProcess& self) {
        int result = stress::runPublisher(kPublications, deadline, 3000, 11, kPublisherLog);
        self.ready();
        return result;
    });
    ChildProcess observer([&](ChildProcess& self) {
        int result = stress::runObserver(kObserverStop, deadline, segment, kObserverReport);
        self.ready();
        return result;
    });

    std::mt19937 random(5);
    std::set<int> clearedDevices;
    stress::CgiCrowd crowd(kAtOnce);
    for (int i = 0; i < kRequests; ++i) {
        Referer referer = randomReferer(random);
        if (referer.clearedDevice >= 0) clearedDevices.insert(referer.clearedDevice);
        ASSERT_GE(crowd.start(referer.text, deadline), 0) << "request " << i << " not started";
    }
    ASSERT_TRUE(crowd.finish(deadline)) << "requests still running at the time limit";

    ASSERT_TRUE(publisher.waitReady(60000)) << "publisher did not finish";
    EXPECT_EQ(publisher.wait(), 0) << "publisher found the file unreadable or failed to publish";
    testsupport::writeFile(kObserverStop, "");
    ASSERT_TRUE(observer.waitReady(60000)) << "observer did not finish";
    EXPECT_EQ(observer.wait(), 0) << testsupport::readFile(kObserverReport);

    // Every response is empty or a complete download of one export. A
    // request that lost the race for an export to another one (the file was
    // deleted between its existence test and its open) sends nothing: a
    // header block promising a length it never delivers would be bad.
    std::map<int, int> servedCount;
    int empty = 0;
    for (const stress::CgiRun& run : crowd.runs()) {
        EXPECT_EQ(run.exitStatus(), 0) << run.referer;
        int kind = stress::classifyResponse(run.output());
        EXPECT_NE(kind, stress::kBadResponse)
            << "incomplete or malformed response of " << run.output().size() << " bytes, starting "
            << run.output().substr(0, 120);
        if (kind == stress::kEmptyResponse) ++empty;
        if (kind >= 0) ++servedCount[kind];
    }
    ASSERT_FALSE(servedCount.empty()) << "no request was served: the test proved nothing";

    // Served files are gone; every other published file is still there.
    Publications publications = readPublications();
    const std::string stillPublished = publishedNow();
    int replaced = 0;
    int emptiedUnserved = 0;
    for (int index : publications.published) {
        const std::string path = stress::exportPath(index);
        if (servedCount.count(index) != 0) {
            EXPECT_FALSE(testsupport::fileExists(path)) << path << " was served but not deleted";
            continue;
        }
        EXPECT_TRUE(testsupport::fileExists(path)) << path << " was deleted but never served";
        if (publications.replaced.count(path) != 0) {
            ++replaced;
        } else if (path != stillPublished) {
            ++emptiedUnserved;  // published between another request's lookup and reset
        }
    }
    for (const auto& served : servedCount) {
        EXPECT_EQ(publications.published.count(served.first), 1u)
            << "served export " << served.first << " was never published";
    }

    // The shared state afterwards.
    EXPECT_TRUE(testsupport::systemInfoIsIntact(testsupport::readFile(kSystemInfoPath)));
    const std::string after = testsupport::deviceSegmentBytes();
    ASSERT_EQ(after.size(), kDeviceSegmentSize);
    EXPECT_EQ(after.substr(0, kDeviceFlagOffset), segment.substr(0, kDeviceFlagOffset));
    for (unsigned device = 0; device < kDeviceFlagCount; ++device) {
        unsigned char expected =
            clearedDevices.count(static_cast<int>(device)) ? 0 : testsupport::kFlagSet;
        EXPECT_EQ(static_cast<unsigned char>(after[kDeviceFlagOffset + device]), expected)
            << "flag of device " << device;
    }
    EXPECT_EQ(testsupport::semaphoreState(kSystemInfoSemaphoreKey).value, 1);
    EXPECT_EQ(testsupport::semaphoreState(kDeviceSemaphoreKey).value, 1);

    std::printf(
        "requests %d: served %zu exports (%d responses), empty %d; "
        "published %zu: replaced "
        "unserved %d, emptied unserved %d, still published: %s\n",
        kRequests, servedCount.size(), kRequests - empty, empty, publications.published.size(),
        replaced, emptiedUnserved, stillPublished.empty() ? "none" : stillPublished.c_str());
}

}  // namespace
