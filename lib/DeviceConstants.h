// Fixed addresses of the device that every CGI agrees on: files under /home,
// System V keys and the layout of the shared device segment. They are part of
// the device's contract with its other processes and are never configurable.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Diagnostics.
inline constexpr char kDebugLogPath[] = "/home/debugLog.txt";
inline constexpr long kDebugLogMaxSize = 51200;  // deleted once strictly larger
inline constexpr std::size_t kDebugLogLineBuffer = 1024;

// The system information file and the element that carries the export path.
inline constexpr char kSystemInfoPath[] = "/home/curr_sys_info.xml";
inline constexpr char kOutputDescElement[] = "outputDescFile";
inline constexpr key_t kSystemInfoSemaphoreKey = 0x500002;

// The shared device segment and its lock.
inline constexpr key_t kDeviceSemaphoreKey = 0x40004C;
inline constexpr key_t kDeviceSegmentKey = 0x40004B;
inline constexpr std::size_t kDeviceSegmentSize = 362;
inline constexpr int kDeviceSegmentMode = 0666;
inline constexpr std::size_t kDeviceFlagOffset = 327;  // flag of device n at 327 + n
inline constexpr unsigned kDeviceFlagCount = kDeviceSegmentSize - kDeviceFlagOffset;  // 35

// System V semaphores are created for the owner only.
inline constexpr int kSemaphoreMode = 0600;

// OMT datagram channel.
inline constexpr std::uint16_t kOmtLocalPort = 15001;
inline constexpr std::uint16_t kOmtPeerPort = 15000;
