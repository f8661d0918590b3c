// The run sequence: the start, the trace log, the connection, the scan, and its one end.
#include "app/run.h"

#include <memory>

#include "app/scan.h"
#include "app/start.h"
#include "core/text.h"
#include "output/flavours.h"
#include "output/trace.h"
#include "platform/platform.h"

namespace pelorin {

void RunObserver::channel(const Channel& channel) {
    document_.channel(channel);
}

void RunObserver::entry(EntryKind kind, const std::string& text) {
    document_.entry(kind, text);
}

void RunObserver::bytes(const uint8_t* data, std::size_t count) {
    hex_dump(trace_, data, count);
}

namespace {

// The trace log, when the request asks for it; false when it cannot be had, and the run ends.
bool open_trace_log(Environment& env, const Setup& setup, TraceLog& trace, Writer& writer) {
    const std::string& request_line = setup.request.request_line;
    if (contains(request_line, "Profiler.Prf")) {
        const std::string path =
            setup.installation.install_dir + platform::kPathSeparator + "Profiler.Trc";
        if (!trace.open(path)) {
            writer.trace_failed("* Trace-File failed...");
            env.sleep_ms(1000);
            return false;
        }
    }
    trace.trace("KWT " + std::string(kProgramName) + " Ver " + std::string(kProgramVersion) +
                " / " + std::string(kProgramBuildDate));
    trace.trace("KWT Params: " + parameter_text(request_line, setup.settings.sps_profile));
    trace.trace("KWT IP=" + setup.controller.plc_address + ",SPS=" + setup.controller.plc_type);
    return true;
}

}  // namespace

void run_scan(Environment& env, const Setup& setup, Writer& writer, TraceLog& trace) {
    RunObserver observer(writer, trace);
    trace.trace("SPS Starting Connection...");
    auto client = std::make_unique<TS7Client>(*setup.s7_api);
    const ScanOptions options = scan_options(setup, *client);
    if (setup.settings.batch_reads && !options.batch) {
        trace.trace("SPS Reads: batch not offered by the library, single reads");
    }
    DocumentWriter& document = observer.document();
    document.open();
    const PlcLink link{*client, env, int64_t{setup.settings.run_budget_s} * 1000, observer};
    int result = 0;
    const bool connected = connect_client(link, setup.controller, &result);
    if (connected) {
        trace_connected(link, setup.controller);
    } else {
        document.unconnected(setup, failure_entry(link, result, "Unit Connection"));
    }
    document.connection(connected);
    ScanEnd end = ScanEnd::kWhole;
    if (connected) {
        end = scan(setup, link, observer, options);
        document.scanned(setup, end);
    }
    // The one end of every run that reached the controller.
    if (connected || end == ScanEnd::kFatal) {
        client->Disconnect();
    }
    document.close(end);
    trace.trace("SPS Ending Connection...");
    client.reset();
    trace.close();
}

int run(Environment& env, const Invocation& invocation) {
    Setup setup;
    StartError err;
    const bool started = start(env, invocation, Command::kRun, &setup, &err);
    const auto writer = flavour_of(setup.installation.install_kind)
                            .make_writer({env, setup.profile_name, setup.request_argument});
    if (!started) {
        writer->start_error(err.message);
        return writer->exit_code();
    }
    TraceLog trace(env);
    if (open_trace_log(env, setup, trace, *writer)) {
        run_scan(env, setup, *writer, trace);
    }
    return writer->exit_code();
}

}  // namespace pelorin
