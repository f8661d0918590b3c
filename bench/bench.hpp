// What the benchmarks share: timing samples and their statistics, the options every benchmark
// takes (--scale, --check), and how a run ends (the verdict, the exit status).
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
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

inline void require(bool ok, const std::string& what) {
    if (!ok)
        throw std::runtime_error(what);
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    require(static_cast<bool>(out), "cannot write " + path.string());
}

// The load average of the last minute, as /proc/loadavg gives it.
inline std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string first;
    in >> first;
    return first;
}

// An option's number from `low` to `high`; throws naming the option otherwise.
inline double number(const char* text, const char* option, double low, double high) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (*end != '\0' || !(value >= low && value <= high)) {
        throw std::runtime_error(std::string(option) + " needs a number from " +
                                 std::to_string(low) + " to " + std::to_string(high));
    }
    return value;
}

// --scale F makes every count of samples F times as large (at least 1); --check makes a missed
// target fail the run.
struct Options {
    double scale = 1;
    bool check = false;

    int scaled(int count) const {
        return std::max(1, static_cast<int>(std::lround(count * scale)));
    }
};

// Takes --scale and --check; every other argument goes to `other(argv, i)`, which takes
// argv[i] (and its value, moving i on) or returns false, and then the usage is thrown.
template <typename Other>
Options parse(int argc, char** argv, const std::string& usage, Other other) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--check") {
            o.check = true;
        } else if (arg == "--scale" && i + 1 < argc) {
            o.scale = number(argv[++i], "--scale", 0.01, 100);
        } else if (!other(argv, i)) {
            throw std::runtime_error("usage: " + usage);
        }
    }
    return o;
}

// The last line of every benchmark, and its exit status: 1 only for a missed target under
// --check.
inline int verdict(bool met, const Options& o) {
    std::printf("\n%s\n", met ? "all targets met" : "a target was MISSED");
    return o.check && !met ? 1 : 0;
}

// A benchmark's main: a failure to measure prints its cause and exits with 2.
template <typename Body>
int guarded(const char* name, Body body) {
    try {
        return body();
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 2;
    }
}

}  // namespace bench
