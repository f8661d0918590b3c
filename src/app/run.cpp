// The run sequence: locating the installation, preparing, the connected work, the end.
#include "app/run.h"

#include <array>
#include <optional>

#include "app/request.h"
#include "core/context.h"
#include "core/text.h"
#include "output/output.h"
#include "output/trace.h"
#include "platform/platform.h"
#include "plc/connection.h"
#include "profile/profile.h"
#include "profile/selection.h"
#include "values/variables.h"

namespace pelorin {

namespace {

constexpr char kSep = platform::kPathSeparator;

std::optional<InstallKind> kind_from_word(const std::string& word) {
    if (word == "prtg") {
        return InstallKind::prtg;
    }
    if (word == "client") {
        return InstallKind::client;
    }
    if (word == "statistic") {
        return InstallKind::statistic;
    }
    if (word == "context") {
        return InstallKind::context;
    }
    return std::nullopt;
}

// The kind recorded in a directory's Pelorin.Kind, if it is an installation directory.
std::optional<InstallKind> kind_of_directory(Environment& env, const std::string& directory) {
    const std::string marker = directory + kSep + "Pelorin.Kind";
    if (!env.is_file(marker)) {
        return std::nullopt;
    }
    const auto lines = env.open_lines(marker);
    std::string first;
    if (!lines || !lines->next(first)) {
        return std::nullopt;
    }
    return kind_from_word(trim(first));
}

// The PRTG installation folders under which the sensor may be installed.
std::array<std::string, 6> candidate_subdirectories() {
    auto joined = [](std::initializer_list<const char*> parts) {
        std::string path;
        for (const char* part : parts) {
            if (!path.empty()) {
                path += kSep;
            }
            path += part;
        }
        return path;
    };
    return {joined({"PRTG Network Monitor", "Custom Sensors", "ExeXml"}),
            joined({"Custom Sensors", "ExeXml"}),
            joined({"Programme", "PRTG Network Monitor", "Custom Sensors", "ExeXml"}),
            joined({"Program Files", "PRTG Network Monitor", "Custom Sensors", "ExeXml"}),
            joined({"Program Files (x86)", "PRTG Network Monitor", "Custom Sensors", "ExeXml"}),
            joined({"Programme (x86)", "PRTG Network Monitor", "Custom Sensors", "ExeXml"})};
}

// Finds install_dir and install_kind; the start error's message, or empty.
std::string locate_installation(RunContext& ctx) {
    if (const auto kind = kind_of_directory(ctx.env, ctx.start_dir)) {
        ctx.install_dir = ctx.start_dir;
        ctx.install_kind = *kind;
        return {};
    }
    ctx.install_kind = InstallKind::prtg;
    const std::string path_file = ctx.env.base_path_file();
    if (!ctx.env.is_file(path_file)) {
        return "Error 1002: File \"" + path_file + "\" not found";
    }
    std::string base_path = ctx.start_dir;
    if (const auto lines = ctx.env.open_lines(path_file)) {
        std::string line;
        while (lines->next(line)) {
            base_path = line;
        }
    }
    if (!platform::base_path_accepted(base_path)) {
        return "Error 1003: Invalid Path within Prtg_Path.Txt found";
    }
    if (base_path.back() != kSep) {
        base_path += kSep;
    }
    for (const std::string& subdirectory : candidate_subdirectories()) {
        const std::string candidate = base_path + subdirectory;
        if (kind_of_directory(ctx.env, candidate) == InstallKind::prtg) {
            ctx.install_dir = candidate;
            return {};
        }
    }
    return "Error 1004: Invalid Starting-Path - ";
}

// A profile name must not lead out of the installation directory.
bool stays_inside(const std::string& name) {
    std::size_t begin = 0;
    while (begin <= name.size()) {
        std::size_t end = name.find_first_of("/\\", begin);
        if (end == std::string::npos) {
            end = name.size();
        }
        if (name.compare(begin, end - begin, "..") == 0) {
            return false;
        }
        begin = end + 1;
    }
    return true;
}

}  // namespace

std::string find_profile(RunContext& ctx, const std::vector<std::string>& arguments) {
    ctx.start_dir = ctx.env.current_directory();
    ctx.request_line = join_request_line(arguments);
    if (std::string error = locate_installation(ctx); !error.empty()) {
        return error;
    }
    const std::string profile_name = arguments.empty() ? std::string() : arguments[0];
    ctx.profile_path = ctx.install_dir + kSep + profile_name;
    if (!stays_inside(profile_name) || !ctx.env.is_file(ctx.profile_path)) {
        return "Error 1006: Profile " + ctx.profile_path + " missing...";
    }
    return {};
}

std::optional<int32_t> run_budget(const std::optional<std::string>& text) {
    if (!text) {
        return kDefaultRunBudget;
    }
    if (text->empty() || text->find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const auto seconds = parse_int32(*text);
    if (!seconds || *seconds < 1 || *seconds > kMaxRunBudget) {
        return std::nullopt;
    }
    return seconds;
}

std::optional<bool> batch_reads(const std::optional<std::string>& text) {
    if (!text || *text == "single") {
        return false;
    }
    if (*text == "batch") {
        return true;
    }
    return std::nullopt;
}

namespace {

// Steps up to the controller connection; false when the run has ended.
bool prepare(RunContext& ctx, const std::vector<std::string>& arguments) {
    if (const std::string error = find_profile(ctx, arguments); !error.empty()) {
        report_start_error(ctx, error);
        return false;
    }
    if (!parse_request(ctx)) {
        report_start_error(ctx, "Error 1005: Request Parameters invalid...");
        return false;
    }
    begin_selection(ctx);
    if (!read_profile(ctx)) {
        report_start_error(ctx, "Error 1006: Profile " + ctx.profile_path + " unreadable...");
        return false;
    }
    end_selection(ctx);
    if (starts_with(ctx.plc_type, "S7 - ")) {
        ctx.plc_type = "S7-" + std::string(cut(ctx.plc_type, 5));
    }
    const auto rack = parse_int32(ctx.rack_text);
    const auto slot = parse_int32(ctx.slot_text);
    const auto budget = run_budget(ctx.timeout_text);
    const auto batch = batch_reads(ctx.reads_text);
    if (ctx.plc_address.empty() || !rack || !slot || !budget || !batch || ctx.area_code.empty()) {
        report_start_error(ctx, "Error 1007: Profile Parameters invalid...");
        return false;
    }
    ctx.rack = *rack;
    ctx.slot = *slot;
    ctx.run_budget_s = *budget;
    ctx.batch_reads = *batch;
    const std::string library_path =
        ctx.env.program_directory() + kSep + std::string(platform::kS7LibraryName);
    ctx.s7_api = ctx.env.load_s7_library(library_path);
    if (ctx.s7_api == nullptr) {
        report_start_error(ctx, "Error 1009: Library " + library_path + " missing...");
        return false;
    }
    return true;
}

void connected_work(RunContext& ctx) {
    trace(ctx, "SPS Starting Connection...");
    ctx.plc_client = std::make_unique<TS7Client>(*ctx.s7_api);
    if (ctx.batch_reads && !ctx.plc_client->HasReadMultiVars()) {
        ctx.batch_reads = false;
        trace(ctx, "SPS Reads: batch not offered by the library, single reads");
    }
    open_document(ctx);
    if (connect_plc(ctx)) {
        if (ctx.plc_type != "LOGO!" && !read_plc_clock(ctx)) {
            return;  // the fatal report has wound up the run
        }
        read_variables(ctx);
        if (!ctx.error_flag) {
            write_summary(
                ctx, "(SPS) " + ctx.description + ": Values of " + second_word(ctx.request_line));
        }
        disconnect_plc(ctx);
    }
    close_document(ctx);
    trace(ctx, "SPS Ending Connection...");
    ctx.plc_client.reset();
    close_trace_log(ctx);
}

}  // namespace

int run(Environment& env, const std::vector<std::string>& arguments) {
    RunContext ctx(env);
    if (prepare(ctx, arguments) && open_trace_log(ctx)) {
        connected_work(ctx);
    }
    return 0;
}

}  // namespace pelorin
