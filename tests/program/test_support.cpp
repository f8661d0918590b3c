// Installations and runs of the program tests.
#include "test_support.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "app/invocation.h"
#include "app/run.h"
#include "app/scan.h"
#include "output/flavours.h"

namespace pelorin::testing {

// Builds a temporary installation and runs either the whole program in it or, through scan_items,
// just the variable loop with a Setup filled by hand. Both ways collect the output in env.out, and
// output_of and value_of narrow it down for value tables. The script's clock reads env.clock_ms,
// so pauses and hooks that move the environment's time also use up the time limit of a request
// list.
Installation::Installation(const std::string& kind) {
    dir = root.make_dir("install");
    root.write("install/Pelorin.Kind", kind + "\n");
    env.start_dir = dir;
    plc.now_ms = [this] { return env.clock_ms; };
}

void Installation::profile(const std::string& name, const std::string& text) const {
    root.write("install/" + name, text);
}

std::string Installation::run(const std::vector<std::string>& arguments) {
    // A second run in the same installation returns its own output only; the call record and the
    // clock carry on.
    env.out.clear();
    exit_code = run_command(env, arguments);
    return env.out;
}

std::string Installation::trace_text() const {
    return read_file(dir + "/Profiler.Trc");
}

Scanned scan_items(Installation& site, const std::vector<std::string>& items, int32_t block,
                   InstallKind kind) {
    Setup setup;
    setup.s7_api = &ScriptedPlc::api();
    setup.controller.plc_type = "LOGO!";  // no clock query: the scan goes straight to the reads
    for (std::size_t i = 0; i < items.size(); ++i) {
        setup.selection.variables.push_back({items[i], std::string(), i + 1, block});
    }
    site.env.out.clear();
    const auto writer = flavour_of(kind).make_writer({site.env, "Test.prf", ""});
    TraceLog trace(site.env);
    if (!trace.open(site.dir + "/Profiler.Trc")) {
        throw std::runtime_error("the trace file of a scan could not be made");
    }
    RunObserver observer(*writer, trace);
    TS7Client client(ScriptedPlc::api());
    const PlcLink link{client, site.env, int64_t{kDefaultRunBudget} * 1000, observer};
    scan(setup, link, observer, ScanOptions{});
    // Closed before the return statement reads the trace file back.
    trace.close();
    return {site.env.out, site.trace_text(), observer.error()};
}

std::string output_of(const std::vector<std::string>& items, const std::vector<uint8_t>& bytes,
                      const std::string& kind) {
    Installation site(kind);
    site.plc.areas['M'] = std::vector<uint8_t>(64, 0);
    // The area has 64 bytes and filling starts at byte 8, so at most 56 bytes may be given, and
    // items should address from byte 8 on.
    std::copy(bytes.begin(), bytes.end(), site.plc.areas['M'].begin() + 8);
    return scan_items(site, items, -1,
                      kind == "statistic" ? InstallKind::kStatistic
                      : kind == "context" ? InstallKind::kContext
                                          : InstallKind::kPrtg)
        .document;
}

Channel channel_of(std::string name, std::string value, std::string unit, bool is_float) {
    Channel channel;
    channel.name = std::move(name);
    channel.value = std::move(value);
    channel.unit = std::move(unit);
    channel.settings.is_float = is_float;
    return channel;
}

std::string value_of(const std::string& item, const std::vector<uint8_t>& bytes) {
    const std::string out = output_of({item}, bytes);
    const std::size_t at = out.find("<Value>");
    // Returning the output instead of throwing makes a failed comparison show what was written,
    // such as an error entry.
    if (at == std::string::npos) {
        return "no value in: " + out;
    }
    // 7 is the length of the opening tag: for "<Value>12</Value>" at 0 the closing tag is at 9,
    // which leaves 2 characters.
    return out.substr(at + 7, out.find("</Value>") - at - 7);
}

}  // namespace pelorin::testing
