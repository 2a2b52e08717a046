// What a benchmark table needs to say about where it was measured.
#pragma once

#include <string>

namespace bench {

// "YYYY-MM-DD, nproc N, <CPU model>, Linux <release>, load average L"
std::string machineDescription();

}  // namespace bench
