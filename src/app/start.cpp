// The one start of the run, the check and the probe.
#include "app/start.h"

#include "app/request.h"
#include "app/scan.h"
#include "platform/platform.h"
#include "profile/profile.h"

namespace pelorin {

bool has_request(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size() && i < 5; ++i) {
        if (!arguments[i].empty()) {
            return true;
        }
    }
    return false;
}

std::vector<PlannedVariable> plan_selection(const Selection& selection) {
    std::vector<PlannedVariable> planned;
    planned.reserve(selection.variables.size());
    for (const SelectedVariable& v : selection.variables) {
        PlannedVariable& p = planned.emplace_back();
        p.readable = plan_variable(v.item, v.fields, v.block, &p.plan, &p.problem);
    }
    return planned;
}

std::vector<ByteRange> reads_of(const std::vector<PlannedVariable>& planned) {
    std::vector<ByteRange> reads;
    reads.reserve(planned.size());
    for (const PlannedVariable& p : planned) {
        if (p.readable) {
            reads.push_back(read_of(p.plan));
        }
    }
    return reads;
}

bool locate_profile(Environment& env, const Invocation& invocation, Setup* setup, StartError* err,
                    const std::function<bool(const Installation&)>& allowed) {
    const std::vector<std::string>& arguments = invocation.rest;
    Installation& installation = setup->installation;
    installation.start_dir = invocation.dir ? *invocation.dir : env.current_directory();
    setup->request.request_line = join_request_line(arguments);
    setup->profile_name = arguments.empty() ? std::string() : arguments[0];
    setup->request_argument = arguments.size() < 2 ? std::string() : arguments[1];
    const bool located = locate_installation(env, &installation, err);
    if (invocation.kind) {
        installation.install_kind = *invocation.kind;
    }
    if (!located) {
        return false;
    }
    if (allowed && !allowed(installation)) {
        *err =
            start_error(StartProblem::kProfileMissing,
                        installation.install_dir + platform::kPathSeparator + setup->profile_name);
        return false;
    }
    // Known now: the flavour to tell it in.
    if (invocation.invalid) {
        *err = start_error(StartProblem::kRequestInvalid);
        return false;
    }
    setup->profile_path = installation.install_dir + platform::kPathSeparator + setup->profile_name;
    if (!stays_inside(setup->profile_name) || !env.is_file(setup->profile_path)) {
        *err = start_error(StartProblem::kProfileMissing, setup->profile_path);
        return false;
    }
    return true;
}

bool compile_profile(Environment& env, const Invocation& invocation, Command command, Setup* setup,
                     StartError* err) {
    setup->with_request = command == Command::kRun || has_request(invocation.rest);
    if (setup->with_request && !parse_request(setup->request)) {
        *err = start_error(StartProblem::kRequestInvalid);
        return false;
    }
    const auto source = env.open_lines(setup->profile_path);
    if (!source) {
        *err = start_error(StartProblem::kProfileUnreadable, setup->profile_path);
        return false;
    }
    // The check lists every line the request selects, in the order of the file; the run and
    // the probe read at most what a scan can, in the scan's order.
    const Request* request = setup->with_request ? &setup->request : nullptr;
    SelectionState selection = command == Command::kCheck ? begin_listing(request, true)
                               : request != nullptr       ? begin_selection(*request)
                                                          : begin_listing(nullptr, false);
    read_profile(*source, setup->header, selection);
    setup->selection = end_selection(selection);
    setup->planned = plan_selection(setup->selection);
    setup->batches = std::make_shared<const BatchPlans>(reads_of(setup->planned));
    const bool header_holds =
        apply_header(setup->header, &setup->controller, &setup->settings, &setup->header_problems);
    if (command == Command::kCheck) {
        return true;  // the check names each problem itself
    }
    if (!header_holds || (setup->with_request && setup->request.area_code.empty())) {
        *err = start_error(StartProblem::kProfileInvalid);
        return false;
    }
    setup->s7_api = load_library(env, err);
    return setup->s7_api != nullptr;
}

bool start(Environment& env, const Invocation& invocation, Command command, Setup* setup,
           StartError* err) {
    return locate_profile(env, invocation, setup, err) &&
           compile_profile(env, invocation, command, setup, err);
}

}  // namespace pelorin
