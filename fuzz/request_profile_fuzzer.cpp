// The request line, the profile reader and the selection, then the variable
// loop over what was selected, and the variable options of every profile line.
// Input: the request line, a line feed, the profile; the controller's memory is
// the profile's bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/request.h"
#include "app/run.h"
#include "app/scan.h"
#include "output/flavours.h"
#include "output/trace.h"
#include "platform/line_reader.h"
#include "profile/profile.h"
#include "profile/selection.h"
#include "test_support.h"
#include "values/decode.h"
#include "values/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace pelorin;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view request = input.substr(0, newline);
    const std::string_view profile =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    testing::TestEnvironment env;
    testing::ScriptedPlc plc;
    plc.areas['M'].assign(profile.begin(), profile.end());
    plc.areas['E'] = plc.areas['M'];
    plc.areas['A'] = plc.areas['M'];
    Request ctx;
    ctx.request_line = std::string(request);
    (void)second_word(ctx.request_line);
    (void)parameter_text(ctx.request_line, "profile");
    if (!parse_request(ctx)) {
        return 0;
    }
    // Every line as a selected variable of each size, its options read as the run reads them.
    MemoryLineSource lines(profile);
    std::string line;
    while (lines.next(line)) {
        const std::string rest = line.substr(0, kOptionLineLength);
        for (const char size_letter : {'B', 'W', 'D', 'X'}) {
            const std::string item = std::string("M") + size_letter + rest.substr(0, 97);
            VariableFormat format;
            std::string err;
            if (variable_format(item, fields_of(rest), &format, &err)) {
                const uint8_t bytes[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(line.size()),
                                          uint8_t(line.size() >> 8)};
                (void)value_text(format, bytes,
                                 size_letter == 'D'   ? 4
                                 : size_letter == 'W' ? 2
                                                      : 1,
                                 static_cast<int>(size % 8));
            }
        }
    }

    plc.blocks[ctx.db_number] = plc.areas['M'];
    Setup setup;
    setup.request = ctx;
    setup.s7_api = &testing::ScriptedPlc::api();
    SelectionState selection = begin_selection(ctx);
    MemoryLineSource source(profile);
    read_profile(source, setup.header, selection);
    setup.selection = end_selection(selection);

    const auto writer =
        flavour_of(static_cast<InstallKind>(size % 7)).make_writer({env, "Fuzz.prf", ""});
    TraceLog trace(env);
    RunObserver observer(*writer, trace);
    TS7Client client(testing::ScriptedPlc::api());
    const PlcLink link{client, env, int64_t{kDefaultRunBudget} * 1000, observer};
    writer->open();
    ScanOptions options;
    options.batch = size % 2 == 0;
    scan(setup, link, observer, options);
    writer->close(Ending::kNormal);
    return 0;
}
