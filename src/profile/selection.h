// Picks the variable lines of the requested area or data block and address range, and orders
// them by address: the variables one scan reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/setup.h"

namespace pelorin {

// A scan reads at most this many variables; the rest are counted.
constexpr std::size_t kSelectionCapacity = 1024;
// Variable options are read from at most this many characters of a profile line.
constexpr std::size_t kOptionLineLength = 1000;

// One selected variable: everything the scan and the check take from its profile line.
struct SelectedVariable {
    // Area letter, size letter, the byte address as written, ":" and the rest of the line, at
    // most 99 characters: "MW10: Tank level;l;Int".
    std::string item;
    // The line's fields from its first ";" up to its 1000th character, when the item lost
    // options to its cut; empty otherwise.
    std::string fields;
    std::size_t line = 0;  // its line in the profile, from 1
    int32_t block = -1;    // the data block it reads; -1 in the other areas
};

struct Selection {
    // By address, then by the text of the line; or in the order of the file, when asked for.
    std::vector<SelectedVariable> variables;
    std::size_t left_out = 0;  // admitted lines beyond the capacity
};

// The selection while the profile is read.
struct SelectionState {
    struct Entry {
        std::string key_and_line;  // the sort key, then the admitted line
        std::string fields;
        std::size_t line = 0;
        int32_t block = -1;
    };
    Request request;
    bool every_area = false;  // each variable line in its own area or block, over every address
    std::size_t capacity = kSelectionCapacity;
    bool file_order = false;  // the variables in the order of the file, not of their keys
    std::string prefix;       // "* " and the area letter; empty selects nothing
    std::size_t lines_offered = 0;
    std::size_t left_out = 0;
    // Beyond the capacity, the entries are a heap that keeps the first in order.
    std::vector<Entry> entries;
};

// The selection of a run: the request's area and range, at most kSelectionCapacity variables.
SelectionState begin_selection(const Request& request);
// The selection of the check and the probe: the request's, or without one every variable line
// of an area a request can name; no capacity. The check lists them in the order of the file.
SelectionState begin_listing(const Request* request, bool file_order);
// Offers the next line of the profile, header lines included, in file order.
void select_line(SelectionState& state, std::string_view line);
Selection end_selection(SelectionState& state);

}  // namespace pelorin
