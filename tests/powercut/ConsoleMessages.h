// The lines the in-guest programs print on the VM's console for the host's
// driver. The drivers (messages.py, guest.sh) read them from this file: they are
// spelled here only.
#pragma once

namespace powercut {

inline constexpr char kMountedMessage[] = "POWERCUT MOUNTED";
inline constexpr char kWorkloadRunningMessage[] = "POWERCUT WORKLOAD RUNNING";
inline constexpr char kWorkloadFailedMessage[] = "POWERCUT WORKLOAD FAILED";
inline constexpr char kPhaseReachedMessage[] = "POWERCUT PHASE REACHED";
inline constexpr char kFaultMessage[] = "POWERCUT FAULT";
inline constexpr char kJournalMessage[] = "POWERCUT JOURNAL";
inline constexpr char kCheckPassMessage[] = "POWERCUT CHECK PASS";
inline constexpr char kCheckFailMessage[] = "POWERCUT CHECK FAIL";
inline constexpr char kProbeWrittenMessage[] = "POWERCUT PROBE WRITTEN";
// The NAND sweep: a save's result and the phase the power went in; a cut's
// verdict line (nand-guest.sh).
inline constexpr char kSaveMessage[] = "POWERCUT SAVE";
inline constexpr char kCutMessage[] = "POWERCUT CUT";
// The flash faults: a download's outcome (powercut-flash-download).
inline constexpr char kDownloadMessage[] = "POWERCUT DOWNLOAD";

}  // namespace powercut
