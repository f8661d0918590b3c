// One start for every command: the installation, the kind, the profile with its header rules
// and selection, and the library when the command needs it. It gives a setup or a start error.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/installation.h"
#include "app/invocation.h"
#include "core/environment.h"
#include "core/s7_api.h"
#include "core/setup.h"
#include "plc/batch.h"
#include "profile/header.h"
#include "profile/selection.h"
#include "values/plan.h"

namespace pelorin {

// A selected variable's read plan, or why it is not read.
struct PlannedVariable {
    ReadPlan plan;
    bool readable = false;
    std::string problem;  // its error entry; empty for a line passed over in silence
};

// Everything a scan of one profile and request needs, made once by the start.
struct Setup {
    Installation installation;
    const S7Api* s7_api = nullptr;  // loaded when the command needs the library
    std::string profile_name;       // the first argument as given
    std::string request_argument;   // the second argument as given; empty when there is none
    std::string profile_path;
    // Whether the arguments hold a request; the check and the probe take every line without.
    bool with_request = false;
    Request request;
    ProfileHeader header;
    std::vector<HeaderProblem> header_problems;  // of the values a run needs
    Controller controller;                       // from the header, when it has no problem
    ScanSettings settings;                       // likewise
    Selection selection;
    // Each selected variable's read plan, made once by the start: a warm scan reads by them.
    std::vector<PlannedVariable> planned;
    // The readable plans' reads and their requests, made once for every scan of the setup.
    std::shared_ptr<const BatchPlans> batches;
};

// The plans of every selected variable of `setup`.
std::vector<PlannedVariable> plan_selection(const Selection& selection);
// The reads of the readable ones of `planned`, in their order.
std::vector<ByteRange> reads_of(const std::vector<PlannedVariable>& planned);

enum class Command {
    kRun,    // the request is required, the header must hold, the library is loaded
    kCheck,  // the request is optional, the header's problems are listed, no library
    kProbe,  // the request is optional, the header must hold, the library is loaded
};

// The start of `command`. False with `err` set on a start error; `setup` then holds what was
// found before it, the installation's kind among it, so the error is told in its flavour.
bool start(Environment& env, const Invocation& invocation, Command command, Setup* setup,
           StartError* err);

// The start in its two halves. The first finds the installation, joins the request line and
// finds the profile's file; the second reads the profile, selects and plans its variables,
// checks its header and loads the library: what depends only on the profile's bytes, the
// request and the kind, which a long-lived process keeps while the bytes stay the same.
// `allowed`, when given, is asked once the installation is known whether the profile's name may
// be looked up in it at all: a name it refuses is told as missing.
bool locate_profile(Environment& env, const Invocation& invocation, Setup* setup, StartError* err,
                    const std::function<bool(const Installation&)>& allowed = nullptr);
bool compile_profile(Environment& env, const Invocation& invocation, Command command, Setup* setup,
                     StartError* err);

// Whether the arguments after the profile hold a request.
bool has_request(const std::vector<std::string>& arguments);

}  // namespace pelorin
