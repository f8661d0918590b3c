// The server: each scan request runs the one-shot run's start and scan on the controller's
// kept connection, its document captured for the answer. What a scan observed is shared with
// requests for the same profile and request, in any kind (shared_scans.h); the index page is
// its own part (index_page.h).
#include "serve/serve.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/document.h"
#include "app/scan.h"
#include "app/serve_command.h"
#include "app/start.h"
#include "core/text.h"
#include "output/flavours.h"
#include "platform/line_reader.h"
#include "platform/platform.h"
#include "platform/whole_file.h"
#include "serve/compiled_profiles.h"
#include "serve/entries.h"
#include "serve/http_server.h"
#include "serve/index_page.h"
#include "serve/kept_connections.h"
#include "serve/quoting.h"
#include "serve/scan_query.h"
#include "serve/server_metrics.h"
#include "serve/shared_scans.h"
#include "serve/timed_slots.h"
#include "serve/web_access.h"

namespace pelorin {

namespace {

// The time an answer needs once the scan has ended, kept from the scraper's limit.
constexpr int64_t kAnswerMs = 500;

// Scans running on their controllers at once, whatever the number of controllers.
constexpr int kScanWorkers = 64;

// Compiled profiles kept, by profile, request and kind.
constexpr std::size_t kCompiledProfiles = 256;

// A profile larger than this is no profile a monitor reads.
constexpr std::size_t kLargestProfile = std::size_t{64} * 1024 * 1024;

// The library, loaded once for every scan; tried again while it cannot be had.
class Library {
  public:
    explicit Library(Environment& env) : env_(env) {}

    const S7Api* get(StartError* err) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (api_ == nullptr) {
            api_ = load_library(env_, err);
        }
        return api_;
    }

  private:
    Environment& env_;
    std::mutex mutex_;
    const S7Api* api_ = nullptr;
};

// One scan's environment: the server's, but the document goes into a string, the clock counts
// from the request's arrival, the library is the one loaded, and no trace file is had.
class ScanEnvironment final : public Environment {
  public:
    ScanEnvironment(Environment& base, Library& library, int64_t origin_ms)
        : base_(base), library_(library), origin_ms_(origin_ms) {}

    std::string current_directory() override { return base_.current_directory(); }
    std::string base_path_file() override { return base_.base_path_file(); }
    bool is_file(const std::string& path) override { return base_.is_file(path); }
    std::unique_ptr<LineSource> open_lines(const std::string& path) override {
        if (profile_bytes_ != nullptr && path == profile_path_) {
            return std::make_unique<MemoryLineSource>(*profile_bytes_);
        }
        return base_.open_lines(path);
    }
    std::unique_ptr<TraceFile> create_trace_file(const std::string& /*path*/) override {
        return nullptr;
    }
    void write_output(std::string_view bytes) override { output_.append(bytes); }
    LocalTime local_time() override { return base_.local_time(); }
    int64_t monotonic_ms() override {
        return frozen_ms_ ? *frozen_ms_ : base_.monotonic_ms() - origin_ms_;
    }
    // Not the server's own pause: that one flushes an output that scans on other threads share.
    void sleep_ms(int milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    std::string program_directory() override { return base_.program_directory(); }
    const S7Api* load_s7_library(const std::string& /*path*/) override {
        StartError err;
        return library_.get(&err);
    }

    // From now on the clock stands at `ms`: the duration the document tells is the scan's.
    void freeze(int64_t ms) { frozen_ms_ = ms; }

    // The profile at `path` is read from `bytes`, read once for the scan, which outlive it.
    void read_profile_from(const std::string& path, const std::string& bytes) {
        profile_path_ = path;
        profile_bytes_ = &bytes;
    }

    // The document written, with LF line ends; taken once, and handed over whole when it has
    // no CR LF.
    std::string take_document() {
        std::size_t crlf = output_.find("\r\n");
        if (crlf == std::string::npos) {
            return std::move(output_);
        }
        std::string text;
        text.reserve(output_.size());
        const std::string_view all(output_);
        std::size_t from = 0;
        for (; crlf != std::string_view::npos; crlf = all.find("\r\n", from)) {
            text.append(all.substr(from, crlf - from));
            from = crlf + 1;  // the LF starts the next run
        }
        text.append(all.substr(from));
        return text;
    }

  private:
    Environment& base_;
    Library& library_;
    int64_t origin_ms_;
    std::optional<int64_t> frozen_ms_;
    std::string output_;
    std::string profile_path_;
    const std::string* profile_bytes_ = nullptr;
};

// The server's observer: the scan's channels and entries kept for the document, which is
// written only once the last attempt is known; and whether the connection broke before the
// controller answered anything, as a kept connection does that the controller has forgotten.
class ServerObserver final : public ScanObserver {
  public:
    explicit ServerObserver(TS7Client& client) : client_(client) {}

    bool tracing() const override { return false; }
    void trace(std::string_view /*message*/) override {}

    void clock(const ClockQuery& query) override {
        if (query.outcome == ClockQuery::kAnswered && (query.result == 0 || client_.Connected())) {
            answered_ = true;
        }
    }

    void channel(const Channel& channel) override {
        if (channel.state == ReadState::kRead ||
            (channel.state == ReadState::kFailed && client_.Connected())) {
            answered_ = true;
        }
        ScanRecord::Event& event = events_.emplace_back();
        event.is_channel = true;
        event.channel = channel;
    }

    void entry(EntryKind kind, const std::string& text) override {
        ScanRecord::Event event;
        event.kind = kind;
        event.text = text;
        events_.push_back(std::move(event));
    }

    bool step_failed() override {
        if (!answered_ && !client_.Connected()) {
            broke_unanswered_ = true;
        }
        return true;
    }

    bool broke_unanswered() const { return broke_unanswered_; }
    std::vector<ScanRecord::Event> take_events() { return std::move(events_); }

  private:
    TS7Client& client_;
    bool answered_ = false;
    bool broke_unanswered_ = false;
    std::vector<ScanRecord::Event> events_;
};

struct ScanAnswer {
    HttpAnswer http;
    std::string outcome;
};

std::string content_type_of(InstallKind kind) {
    switch (kind) {
        case InstallKind::kPrtg:
        case InstallKind::kClient:
            return "application/xml";
        case InstallKind::kPrometheus:
            return "text/plain; version=0.0.4; charset=utf-8";
        default:
            return "text/plain; charset=utf-8";
    }
}

int status_of(StartProblem problem) {
    switch (problem) {
        case StartProblem::kProfileMissing:
        case StartProblem::kProfileUnreadable:
            return 404;
        case StartProblem::kRequestInvalid:
        case StartProblem::kProfileInvalid:
            return 400;
        default:
            return 500;  // the installation is gone, or the library
    }
}

class Server {
  public:
    // `tls`: the index page's scrape configuration asks for HTTPS.
    Server(Environment& env, const Invocation& invocation, ListenAddress address, bool tls)
        : env_(env),
          invocation_(invocation),
          index_(invocation, std::move(address), tls),
          library_(env),
          connections_(env),
          shared_([&env] { return env.monotonic_ms(); }) {
        StartError err;
        (void)library_.get(&err);  // once up front; a scan tells when it is missing
    }

    HttpAnswer answer(const HttpRequest& request) {
        if (request.path == "/scan") {
            return scan_answer(request);
        }
        if (request.path == "/metrics") {
            return {200, "text/plain; version=0.0.4; charset=utf-8",
                    metrics_.text(connections_.report(), {compiled_.hits(), compiled_.compiles()})};
        }
        if (request.path == "/") {
            ScanEnvironment env(env_, library_, 0);
            return {200, "text/html; charset=utf-8", index_.text(env)};
        }
        if (request.path == "/-/healthy") {
            return {200, "text/plain; charset=utf-8", "Pelorin is Healthy.\n"};
        }
        if (request.path == "/-/ready") {
            return {200, "text/plain; charset=utf-8", "Pelorin is Ready.\n"};
        }
        return {404, "text/plain; charset=utf-8", "404 page not found\n"};
    }

    void answered(int status) { metrics_.http(status); }
    void housekeeping() {
        connections_.close_idle();
        shared_.forget_stale();
    }
    void close() { connections_.close_all(); }

  private:
    HttpAnswer scan_answer(const HttpRequest& request) {
        const int64_t arrival = env_.monotonic_ms() - request.waited_ms;
        const ScanQuery query = parse_scan_query(request.query);
        // The scraper's limit, less the time the answer needs.
        std::optional<int64_t> scraper_ms;
        const auto timeout = request.headers.find("x-prometheus-scrape-timeout-seconds");
        if (timeout != request.headers.end()) {
            char* end = nullptr;
            const double seconds = std::strtod(timeout->second.c_str(), &end);
            if (end != timeout->second.c_str() && *end == '\0' && seconds > 0 && seconds < 1e6) {
                scraper_ms = static_cast<int64_t>(seconds * 1000) - kAnswerMs;
            }
        }
        ScanEnvironment env(env_, library_, arrival);
        std::shared_ptr<const Setup> setup;
        bool taken = false;
        ScanAnswer answer;
        if (start_scan(env, query, &setup, &answer)) {
            const auto observed = observe(env, *setup, query, scraper_ms, arrival, &taken);
            answer = written(env, *setup, *observed);
        }
        const int64_t took = env_.monotonic_ms() - arrival;
        metrics_.scan(answer.outcome == "not_found" ? std::string() : query.profile, answer.outcome,
                      took);
        if (taken) {
            metrics_.shared(query.profile);
        }
        write_error_line(utc_timestamp() + " scan profile=" + quoted(query.profile) +
                         " request=" + quoted(query.request) + " kind=" +
                         (query.kind ? std::string(flavour_of(*query.kind).word) : "default") +
                         " outcome=" + answer.outcome + (taken ? " shared" : "") +
                         " duration_ms=" + std::to_string(took));
        return answer.http;
    }

    // The scan of `setup`, or the one of the same profile and request running or fresh, then
    // `taken` true.
    std::shared_ptr<const Observed> observe(ScanEnvironment& env, const Setup& setup,
                                            const ScanQuery& query,
                                            std::optional<int64_t> scraper_ms, int64_t arrival,
                                            bool* taken) {
        const auto scan = [&] { return scan_controller(env, setup, scraper_ms); };
        // A query with a problem is answered alone: its answer is its own.
        if (query.problem != QueryProblem::kNone) {
            return std::make_shared<const Observed>(scan());
        }
        // Waits at most as long as its own scan could take.
        const int64_t limit = scraper_ms.value_or(int64_t{kMaxRunBudget} * 1000);
        return shared_.share(
            query.profile + '\n' + query.request, arrival + limit, scan,
            [&] { return connections_.spacing_ms(setup.controller); }, taken);
    }

    Invocation invocation_of(const ScanQuery& query) const {
        Invocation invocation;
        invocation.dir = invocation_.dir;
        invocation.kind = query.kind ? query.kind : invocation_.kind;
        invocation.invalid = query.problem == QueryProblem::kRequestInvalid;
        invocation.rest = {query.profile, query.request};
        return invocation;
    }

    // A start error's document in the flavour of `kind`.
    static ScanAnswer start_error_answer(ScanEnvironment& env, const Setup& setup,
                                         const StartError& err, int status) {
        const InstallKind kind = setup.installation.install_kind;
        const auto writer =
            flavour_of(kind).make_writer({env, setup.profile_name, setup.request_argument});
        writer->start_error(err.message);
        return {{status, content_type_of(kind), env.take_document()},
                status == 404 ? "not_found" : "start_error"};
    }

    // The run's start for `query`: true with the compiled profile to scan, kept while its file
    // holds the same bytes, else false with the start error's answer.
    bool start_scan(ScanEnvironment& env, const ScanQuery& query,
                    std::shared_ptr<const Setup>* compiled, ScanAnswer* answer) {
        const Invocation invocation = invocation_of(query);
        StartError err;
        Setup located;
        // A name that is no plain file of the installation directory is never looked up.
        const auto allowed = [&query](const Installation& installation) {
            return query.problem == QueryProblem::kRequestInvalid ||
                   (query.problem == QueryProblem::kNone &&
                    entry_stays_inside(query.profile, installation.install_dir));
        };
        if (!locate_profile(env, invocation, &located, &err, allowed)) {
            *answer = start_error_answer(env, located, err, status_of(err.problem));
            return false;
        }
        // Read for every scan, so that any edit is seen by the next one.
        std::string bytes;
        std::string why;
        if (!read_whole_file(located.profile_path, kLargestProfile, &bytes, &why)) {
            err = start_error(env.is_file(located.profile_path) ? StartProblem::kProfileUnreadable
                                                                : StartProblem::kProfileMissing,
                              located.profile_path);
            *answer = start_error_answer(env, located, err, status_of(err.problem));
            return false;
        }
        const std::string key = query.profile + '\n' + query.request + '\n' +
                                std::string(flavour_of(located.installation.install_kind).word);
        env.read_profile_from(located.profile_path, bytes);
        *compiled = compiled_.get(key, bytes, [&](Setup* setup) {
            *setup = located;
            return compile_profile(env, invocation, Command::kRun, setup, &err);
        });
        if (!*compiled) {
            *answer = start_error_answer(env, located, err, status_of(err.problem));
            return false;
        }
        return true;
    }

    Observed scan_controller(ScanEnvironment& env, const Setup& setup,
                             std::optional<int64_t> scraper_ms) {
        int64_t budget_ms = int64_t{setup.settings.run_budget_s} * 1000;
        int32_t budget_s = 0;
        if (scraper_ms && *scraper_ms < budget_ms) {
            budget_ms = std::max<int64_t>(*scraper_ms, 0);
            // The time-limit entry names the limit that applied.
            budget_s = static_cast<int32_t>(std::max<int64_t>(budget_ms / 1000, 1));
        }
        Observed observed;
        ScanRecord& record = observed.record;
        const Controller& controller = setup.controller;
        // No call begins later than its reserve before the limit: the turn is not waited for
        // longer. A scraper's limit below twice the library's answer timeout keeps half of it
        // free instead, so that a scrape every second still reads.
        const int64_t reserve = std::min<int64_t>(kLongestCallMs, budget_ms / 2);
        const int64_t origin = env_.monotonic_ms() - env.monotonic_ms();
        const int64_t until = origin + budget_ms - reserve;
        KeptConnections::Refusal refusal;
        auto turn = connections_.take_turn(controller, *setup.s7_api, setup.settings.idle_s,
                                           setup.settings.spacing_s, until, &refusal);
        if (!turn && refusal.why == KeptConnections::Refusal::kQueueFull) {
            observed.refused = true;
            observed.retry_after_s = refusal.retry_after_s;
            return observed;
        }
        if (!turn && refusal.why == KeptConnections::Refusal::kBackingOff) {
            record.connected = false;
            record.failure = refusal.failure;
            record.duration_ms = env.monotonic_ms();
            return observed;
        }
        const bool slot = turn && slots_.take([this] { return env_.monotonic_ms(); }, until);
        if (!slot) {
            turn.reset();
        }
        observed.real = slot;
        std::unique_ptr<TS7Client> stand_in;
        TS7Client* client = nullptr;
        if (turn) {
            client = &turn->client();
        } else {
            // The controller's turn came too late for any call: a client that is never called.
            stand_in = std::make_unique<TS7Client>(*setup.s7_api);
            client = stand_in.get();
        }
        ScanOptions options = scan_options(setup, *client);
        options.run_budget_s = budget_s;
        // The first attempt's observer, and the second's when a kept connection had broken.
        ServerObserver first(*client);
        ServerObserver second(*client);
        ServerObserver* observer = &first;
        // Without the turn, no call: the scan tells its time limit at once.
        const int64_t deadline = turn ? budget_ms : std::min(budget_ms, env.monotonic_ms());
        const PlcLink link{*client, env, deadline, first, nullptr, reserve};
        bool connected = true;
        ScanEnd end = ScanEnd::kWhole;
        if (turn && !turn->kept() && link.time_for_call()) {
            connected = turn->connect(link, controller, &record.failure);
        }
        if (connected) {
            end = scan(setup, link, first, options);
            // A kept connection the controller no longer knows: once anew, the first output
            // forgotten.
            if (turn && turn->kept() && first.broke_unanswered() && link.time_for_call()) {
                observer = &second;
                const PlcLink again{*client, env, deadline, second, nullptr, reserve};
                connected = turn->connect(again, controller, &record.failure);
                if (connected) {
                    end = scan(setup, again, second, options);
                }
            }
            if (turn && connected && (end == ScanEnd::kFatal || !client->Connected())) {
                turn->close();
            }
        }
        turn.reset();
        if (slot) {
            slots_.give();
        }
        record.connected = connected;
        record.end = end;
        record.events = observer->take_events();
        record.duration_ms = env.monotonic_ms();
        return observed;
    }

    // The document of what a scan observed, in the kind of `setup`.
    static ScanAnswer written(ScanEnvironment& env, const Setup& setup, const Observed& observed) {
        if (observed.refused) {
            HttpAnswer busy{503, "text/plain; charset=utf-8",
                            "Too many scans wait for this controller.\n"};
            busy.headers.emplace_back("Retry-After", std::to_string(observed.retry_after_s));
            return {busy, "busy"};
        }
        const ScanRecord& record = observed.record;
        env.freeze(record.duration_ms);
        const InstallKind kind = setup.installation.install_kind;
        const auto writer =
            flavour_of(kind).make_writer({env, setup.profile_name, setup.request_argument});
        const bool error = write_document(setup, record, *writer);
        return {{200, content_type_of(kind), env.take_document()}, outcome_of(record, error)};
    }

    // The scan's outcome, as the server's metrics and log count it; `error`: the document's.
    static std::string outcome_of(const ScanRecord& record, bool error) {
        if (!record.connected) {
            return "no_connection";
        }
        for (const ScanRecord::Event& event : record.events) {
            if (!event.is_channel && event.kind == EntryKind::kTimeLimit) {
                return "time_limit";
            }
        }
        return error || record.end == ScanEnd::kFatal ? "error" : "ok";
    }

    Environment& env_;
    Invocation invocation_;
    IndexPage index_;
    Library library_;
    KeptConnections connections_;
    ServerMetrics metrics_;
    TimedSlots slots_{kScanWorkers};
    SharedScans shared_;  // by profile and request
    CompiledProfiles compiled_{kCompiledProfiles};
};

}  // namespace

struct ScanServer::Parts {
    Parts(Environment& env, const Invocation& invocation)
        : server(env, invocation, {"127.0.0.1", 9727}, false) {}
    Server server;
};

ScanServer::ScanServer(Environment& env, const Invocation& invocation)
    : parts_(std::make_unique<Parts>(env, invocation)) {}

ScanServer::~ScanServer() {
    parts_->server.close();
}

HttpAnswer ScanServer::answer(const HttpRequest& request) {
    return parts_->server.answer(request);
}

std::optional<ListenAddress> listen_address(const std::string& text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) {
        return std::nullopt;
    }
    std::string host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') {
            return std::nullopt;
        }
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        return std::nullopt;  // a bare IPv6 address is written in brackets
    }
    const std::string digits = text.substr(colon + 1);
    if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const int port = std::stoi(digits);
    if (port < 1 || port > 65535) {
        return std::nullopt;
    }
    return ListenAddress{host, port};
}

namespace {

bool is_loopback(const std::string& host) {
    return host.rfind("127.", 0) == 0 || host == "::1" || host == "localhost";
}

}  // namespace

int serve(Environment& env, const Invocation& invocation) {
    constexpr int kNotStarted = 2;
    // The address and the options, in any order.
    std::vector<std::string> positional;
    std::string web_config;
    for (std::size_t i = 0; i < invocation.rest.size(); ++i) {
        if (!is_web_config_option(invocation.rest[i])) {
            positional.push_back(invocation.rest[i]);
            continue;
        }
        const bool again = !web_config.empty();
        if (!take_web_config_option(invocation.rest, &i, &web_config) || again) {
            write_error_line("pelorin: --web-config takes one FILE, once");
            return kNotStarted;
        }
    }
    const auto address = positional.size() == 1 ? listen_address(positional[0]) : std::nullopt;
    if (!address || invocation.invalid) {
        write_error_line(
            "pelorin: --serve takes one ADDRESS:PORT to listen on, e.g. "
            "127.0.0.1:9727");
        return kNotStarted;
    }
    WebAccess access;
    std::string why;
    if (!web_config.empty() && !access.start(web_config, &why)) {
        write_error_line("pelorin: web configuration: " + why);
        return kNotStarted;
    }
    if (web_config.empty() && !is_loopback(address->host)) {
        write_error_line("pelorin: warning: " + positional[0] +
                         " is reached from other hosts, and without --web-config no login "
                         "protects the scans");
    }
    Server server(env, invocation, *address, access.uses_tls());
    HttpHooks hooks;
    hooks.answer = [&server, &access](const HttpRequest& request) {
        // A refused login never reaches a scan; its bcrypt check runs on the connection's own
        // thread and holds no scan place.
        if (std::optional<HttpAnswer> refused = access.refusal(request)) {
            return *std::move(refused);
        }
        return server.answer(request);
    };
    hooks.answered = [&server](int status) { server.answered(status); };
    hooks.housekeeping = [&server] { server.housekeeping(); };
    hooks.note = [](const std::string& line) { write_error_line(utc_timestamp() + " " + line); };
    if (access.started()) {
        hooks.reload = [&access] { access.reload(); };
        if (access.uses_tls()) {
            hooks.tls = [&access] { return access.tls(); };
        }
    }
    write_error_line(utc_timestamp() + " listening on " + positional[0] +
                     (access.uses_tls() ? " (TLS)" : ""));
    if (!serve_http(address->host, address->port, HttpLimits(), hooks, &why)) {
        write_error_line("pelorin: " + why);
        return kNotStarted;
    }
    server.close();
    write_error_line(utc_timestamp() + " stopped");
    return 0;
}

}  // namespace pelorin

// The module's entry, found by name when the program is started with --serve.
extern "C" __attribute__((visibility("default"))) int pelorin_serve(
    pelorin::Environment& env, const pelorin::Invocation& invocation) {
    return pelorin::serve(env, invocation);
}
