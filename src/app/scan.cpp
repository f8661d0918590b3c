// The scan, the same for single and batched reads, for the run, the probe and the server.
#include "app/scan.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "plc/pipeline.h"
#include "plc/reads.h"
#include "values/state.h"

namespace pelorin {

namespace {

using Planned = PlannedVariable;

// The start's plans; a setup made without a start is planned here, into `own`.
const std::vector<Planned>& planned_of(const Setup& setup, std::vector<Planned>* own) {
    if (setup.planned.size() == setup.selection.variables.size()) {
        return setup.planned;
    }
    *own = plan_selection(setup.selection);
    return *own;
}

class Scan {
  public:
    Scan(const Setup& setup, const PlcLink& link, ScanObserver& observer)
        : setup_(setup),
          link_(link),
          observer_(observer),
          planned_(planned_of(setup, &own_)),
          plans_(&planned_ == &setup.planned && setup.batches
                     ? setup.batches
                     : std::make_shared<const BatchPlans>(reads_of(planned_))) {}

    ScanEnd run(const ScanOptions& options) {
        budget_s_ = options.run_budget_s > 0 ? options.run_budget_s : setup_.settings.run_budget_s;
        const bool batched = options.batch && link_.client.HasReadMultiVars();
        Pipeline pipeline;
        bool list_broke_down = false;
        if (options.pipeline && link_.client.HasReadList()) {
            fill(pipeline, options.query_state, batched);
            try {
                pipeline.send(link_);
            } catch (...) {
                // Told as the clock query's, which leads the list; without one it goes on up.
                if (setup_.controller.is_logo()) {
                    throw;
                }
                list_broke_down = true;
            }
            link_.pipeline = &pipeline;
        }
        if (!setup_.controller.is_logo()) {
            ClockQuery query;
            query.outcome = ClockQuery::kBrokeDown;
            try {
                // A refusal is an answer too: the run shows the zero value.
                if (!list_broke_down) {
                    const Fetch fetch = read_plc_clock(link_, &query.clock, &query.result);
                    query.outcome =
                        fetch == Fetch::kNoTime ? ClockQuery::kNotAsked : ClockQuery::kAnswered;
                }
            } catch (...) {
                query.outcome = ClockQuery::kBrokeDown;
            }
            if (query.outcome == ClockQuery::kBrokeDown && options.clock_ends_scan) {
                report(EntryKind::kLibrary, "Error 1008: SPS Date/Time failed...");
                return ScanEnd::kFatal;
            }
            observer_.clock(query);
            if (query.outcome == ClockQuery::kBrokeDown || query.result != 0) {
                stopped_ = !observer_.step_failed();
            }
        }
        const bool state_read = !options.query_state || read_cpu_state();
        read_variables(options.batch, batched, state_read ? 0 : 1);
        return ScanEnd::kWhole;
    }

  private:
    // Every request the steps will make, in their order; a fallback read is never known ahead.
    void fill(Pipeline& pipeline, bool query_state, bool batched) {
        if (!setup_.controller.is_logo()) {
            pipeline.add_clock();
        }
        if (query_state && link_.client.HasGetPlcStatus()) {
            pipeline.add_state();
        }
        if (batched) {
            for (const BatchRequest& request : *plans_->for_pdu(link_.client.PduNegotiated())) {
                pipeline.add_batch(request.items);
            }
        } else {
            for (const ByteRange& read : plans_->reads()) {
                pipeline.add_read(read);
            }
        }
    }

    void report(EntryKind kind, const std::string& text) {
        observer_.trace("SPS " + text);
        observer_.entry(kind, text);
    }

    void report_time_limit(std::size_t unread) {
        report(EntryKind::kTimeLimit, "Run time limit of " + std::to_string(budget_s_) +
                                          " s reached: " + std::to_string(unread) +
                                          " variables not read");
    }

    // The operating state as the first channel; false when the time limit left it out.
    bool read_cpu_state() {
        if (!link_.client.HasGetPlcStatus()) {
            const std::string entry = "CPU state: not offered by the library";
            observer_.trace("SPS " + entry);
            observer_.channel(unread_cpu_state(ReadState::kFailed, entry));
            return true;
        }
        int status = kCpuUnknown;
        int code = 0;
        // A scan that stopped leaves the state unread as the time limit does.
        const Fetch fetch = stopped_ ? Fetch::kNoTime : fetch_cpu_state(link_, &status, &code);
        if (fetch == Fetch::kNoTime) {
            observer_.channel(unread_cpu_state(ReadState::kNotRead, ""));
            return false;
        }
        if (fetch == Fetch::kFailed) {
            Channel channel =
                unread_cpu_state(ReadState::kFailed, failure_entry(link_, code, "CPU state"));
            channel.result = code;
            observer_.channel(channel);
            stopped_ = !observer_.step_failed();
            return true;
        }
        const auto byte = static_cast<uint8_t>(status);
        observer_.bytes(&byte, 1);
        observer_.channel(cpu_state_channel(status));
        return true;
    }

    // The channel of selected variable `v`, with its profile line.
    static Channel on_line(const SelectedVariable& v, Channel channel) {
        channel.line = v.line;
        return channel;
    }

    void read_variables(bool batch, bool batched, std::size_t unread_before) {
        const Selection& selection = setup_.selection;
        if (selection.left_out > 0) {
            report(EntryKind::kSelectionOverflow,
                   "Selection: " + std::to_string(selection.left_out) +
                       " variables beyond the first " + std::to_string(kSelectionCapacity) +
                       " not read");
        }
        const std::vector<SelectedVariable>& variables = selection.variables;
        const std::size_t count = variables.size();
        const std::vector<Planned>& planned = planned_;
        observer_.reads(batch, batched);
        const auto fetcher =
            make_fetcher(link_, batched, *plans_, [this](int result, std::size_t items) {
                observer_.batch_failed(result, items);
                stopped_ = stopped_ || !observer_.step_failed();
            });
        std::size_t k = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const Planned& p = planned[i];
            if (!p.readable) {
                if (!p.problem.empty()) {
                    observer_.trace("SPS " + p.problem);
                    Channel channel = unread_channel(p.plan, ReadState::kNotRead, p.problem);
                    channel.entry_kind = EntryKind::kLine;
                    observer_.channel(on_line(variables[i], std::move(channel)));
                }
                continue;
            }
            if (stopped_) {
                observer_.channel(
                    on_line(variables[i], unread_channel(p.plan, ReadState::kNotRead, "")));
                continue;
            }
            std::array<uint8_t, kReadBuffer> bytes{};
            int code = 0;
            const Fetch fetch = fetcher->fetch(k++, bytes.data(), &code);
            if (fetch == Fetch::kNoTime) {
                report_time_limit(unread_before + count - i);
                for (std::size_t rest = i; rest < count; ++rest) {
                    if (planned[rest].readable) {
                        observer_.channel(
                            on_line(variables[rest],
                                    unread_channel(planned[rest].plan, ReadState::kNotRead, "")));
                    }
                }
                return;
            }
            if (fetch == Fetch::kFailed) {
                const std::string operation = p.plan.item.substr(0, 2) + "-Read";
                Channel channel = unread_channel(p.plan, ReadState::kFailed,
                                                 failure_entry(link_, code, operation));
                channel.result = code;
                observer_.channel(on_line(variables[i], std::move(channel)));
                stopped_ = !observer_.step_failed();
                continue;
            }
            observer_.bytes(bytes.data(), static_cast<std::size_t>(p.plan.size));
            read_channel_into(p.plan, bytes.data(), &read_);
            read_.line = variables[i].line;
            observer_.channel(read_);
        }
        if (unread_before > 0) {
            report_time_limit(unread_before);
        }
    }

    const Setup& setup_;
    PlcLink link_;
    ScanObserver& observer_;
    std::vector<Planned> own_;
    const std::vector<Planned>& planned_;
    std::shared_ptr<const BatchPlans> plans_;
    // The channel of each variable read in turn: its texts keep their room from one to the next.
    Channel read_;
    int32_t budget_s_ = 0;
    // The observer found no way on after a failed step: no further call is made.
    bool stopped_ = false;
};

}  // namespace

std::vector<Channel> unreached_channels(const Setup& setup) {
    std::vector<Channel> channels;
    std::vector<Planned> own;
    const std::vector<Planned>& planned = planned_of(setup, &own);
    for (std::size_t i = 0; i < planned.size(); ++i) {
        const SelectedVariable& v = setup.selection.variables[i];
        const Planned& p = planned[i];
        if (p.readable || !p.problem.empty()) {
            Channel channel = unread_channel(p.plan, ReadState::kNotRead, p.problem);
            channel.entry_kind = EntryKind::kLine;
            channel.line = v.line;
            channels.push_back(std::move(channel));
        }
    }
    return channels;
}

ByteRange read_of(const ReadPlan& plan) {
    return {plan.area, plan.area == 'D' ? plan.block : 0, plan.address, plan.size,
            plan.size_letter};
}

ScanEnd scan(const Setup& setup, const PlcLink& link, ScanObserver& observer,
             const ScanOptions& options) {
    return Scan(setup, link, observer).run(options);
}

ScanOptions scan_options(const Setup& setup, const TS7Client& client) {
    ScanOptions options;
    options.query_state = setup.settings.read_state;
    options.batch = setup.settings.batch_reads && client.HasReadMultiVars();
    options.pipeline = true;
    return options;
}

}  // namespace pelorin
