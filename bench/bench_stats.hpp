// Timing samples of the benchmarks: microseconds, their median and mean.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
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

inline double percentile(Samples s, double p) {
    if (s.empty())
        return 0;
    std::sort(s.begin(), s.end());
    return s[static_cast<std::size_t>(p * static_cast<double>(s.size() - 1))];
}

// A count of samples times the --scale of a benchmark, at least 1.
inline int scaled(int count, double scale) {
    return std::max(1, static_cast<int>(std::lround(count * scale)));
}

}  // namespace bench
