// Summaries of repeated runs and their text in the tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Launch.h"

namespace bench {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

// The middle value (the mean of the two middle ones for an even count); 0 for none.
double median(std::vector<double> values);

// Medians of repeated runs: wall time, which the targets are about, and CPU
// time, which other load on the machine disturbs less.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

class Samples {
public:
    void add(const Outcome& outcome);
    Timing medians() const;

private:
    std::vector<double> walls;
    std::vector<double> cpus;
};

// "4 KiB", "8.1 KiB", "256 MiB".
std::string sizeText(std::uint64_t bytes);
// Milliseconds, three decimals below 10 ms.
std::string timeText(double seconds);
// "2.61 ms (CPU 1.90 ms)".
std::string timingText(const Timing& timing);
std::string ratioText(double numerator, double denominator);
// "2.61 (CPU 3.10)": wall and CPU ratio.
std::string ratiosText(const Timing& measured, const Timing& yardstick);
std::string rateText(std::uint64_t bytes, double seconds);

}  // namespace bench
