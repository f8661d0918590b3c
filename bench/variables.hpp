// The variables the scan and serve benchmarks read from the simulator's merkers: words, double
// words and bits in turn, packed, with a gap after every 16th; as a profile's lines and as
// nodeS7's addresses.
#pragma once

#include <string>
#include <vector>

#include "bench.hpp"

namespace bench {

constexpr int kMerkerBytes = 4096;  // the simulator's

struct Variable {
    char size;  // 'W', 'D' or 'X'
    int byte;
    int bit;
};

inline std::vector<Variable> layout(int n) {
    std::vector<Variable> v;
    int at = 0;
    for (int i = 0; i < n; ++i) {
        if (i > 0 && i % 16 == 0)
            at += 6;
        const char size = "WDXWD"[i % 5];
        v.push_back({size, at, i % 8});
        at += size == 'W' ? 2 : size == 'D' ? 4 : 1;
    }
    require(at <= kMerkerBytes, "the variables do not fit the simulator's merkers");
    return v;
}

inline std::string request_area(int n) {
    return "Merkers,Strt=0,To=" + std::to_string(layout(n).back().byte);
}

struct VariableLines {
    std::string profile;  // "* MW0: Level 0;l;Int" ..., with CR LF
    std::string nodes7;   // "MW0" ..., one a line
};

inline VariableLines variable_lines(int n) {
    VariableLines out;
    int i = 0;
    for (const Variable& v : layout(n)) {
        const std::string at = std::to_string(v.byte);
        const std::string name = std::to_string(i++);
        if (v.size == 'X') {
            out.profile += "* M" + at + "." + std::to_string(v.bit) + ": Bit " + name + "\r\n";
            out.nodes7 += "M" + at + "." + std::to_string(v.bit) + "\n";
        } else {
            out.profile += std::string("* M") + v.size + at + ": Level " + name + ";l;" +
                           (v.size == 'W' ? "Int" : "DInt") + "\r\n";
            out.nodes7 += std::string("M") + v.size + at + "\n";
        }
    }
    return out;
}

}  // namespace bench
