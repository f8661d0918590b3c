// Timing samples of the benchmarks: microseconds, their median and mean.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;
using Samples = std::vector<double>;  // microseconds

inline double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

inline double median(Samples s) {
    if (s.empty())
        return 0;
    std::sort(s.begin(), s.end());
    const std::size_t mid = s.size() / 2;
    return s.size() % 2 != 0 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

inline double mean(const Samples& s) {
    double sum = 0;
    for (const double x : s)
        sum += x;
    return s.empty() ? 0 : sum / static_cast<double>(s.size());
}

}  // namespace bench
