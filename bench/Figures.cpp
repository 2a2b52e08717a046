/*
 * Turns the outcomes of repeated runs into medians and the medians into table text. Samples
 * collects wall and CPU seconds; the text functions take seconds and bytes and choose the units
 * themselves.
 */
#include "Figures.h"

#include <algorithm>
#include <cstdio>

namespace bench {

// Sorts its own copy, so the caller's order is kept. For 3, 1, 2, 10 the result is (2 + 3) / 2 =
// 2.5.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    if (values.size() % 2 == 1) return values[middle];
    return (values[middle - 1] + values[middle]) / 2;
}

void Samples::add(const Outcome& outcome) {
    walls.push_back(outcome.seconds);
    cpus.push_back(outcome.cpuSeconds);
}

// The two medians are independent and may come from different runs.
Timing Samples::medians() const { return {median(walls), median(cpus)}; }

// A decimal appears only for uneven sizes: 8300 bytes give "8.1 KiB", 8192 give "8 KiB".
std::string sizeText(std::uint64_t bytes) {
    char text[32];
    if (bytes >= MiB) {
        std::snprintf(text, sizeof text, "%.*f MiB", bytes % MiB == 0 ? 0 : 1,
                      static_cast<double>(bytes) / MiB);
    } else if (bytes >= KiB) {
        std::snprintf(text, sizeof text, "%.*f KiB", bytes % KiB == 0 ? 0 : 1,
                      static_cast<double>(bytes) / KiB);
    } else {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    }
    return text;
}

std::string timeText(double seconds) {
    char text[32];
    double ms = seconds * 1e3;
    std::snprintf(text, sizeof text, ms < 10 ? "%.3f ms" : "%.1f ms", ms);
    return text;
}

// A denominator of zero prints 0.00 instead of dividing.
std::string ratioText(double numerator, double denominator) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", denominator > 0 ? numerator / denominator : 0.0);
    return text;
}

// 256 MiB in 0.1 seconds gives "2560 MiB/s".
std::string rateText(std::uint64_t bytes, double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f MiB/s",
                  seconds > 0 ? static_cast<double>(bytes) / MiB / seconds : 0.0);
    return text;
}

std::string timingText(const Timing& timing) {
    return timeText(timing.wall) + " (CPU " + timeText(timing.cpu) + ")";
}

std::string ratiosText(const Timing& measured, const Timing& yardstick) {
    return ratioText(measured.wall, yardstick.wall) + " (CPU " +
           ratioText(measured.cpu, yardstick.cpu) + ")";
}

}  // namespace bench
