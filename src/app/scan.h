// One scan of a connected controller: the clock, the operating state and every selected
// variable planned, fetched and decoded. The scan never writes: it tells an observer each step,
// and the run, the probe and the server each observe it their own way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/start.h"
#include "core/channel.h"
#include "core/tracer.h"
#include "plc/batch.h"
#include "plc/connection.h"
#include "values/plan.h"

namespace pelorin {

// What the clock query gave.
struct ClockQuery {
    enum Outcome {
        kAnswered,  // `result` is the library's; `clock` its answer, or the zero value
        kNotAsked,  // the time limit held no further call
        kBrokeDown  // the library's call threw
    };
    Outcome outcome = kAnswered;
    int result = 0;
    DateTime clock;
};

class ScanObserver : public Tracer {
  public:
    // The clock query's outcome; its trace line is made already.
    virtual void clock(const ClockQuery& /*query*/) {}
    // Right before the variables: the read mode the scan takes.
    virtual void reads(bool /*batch_asked*/, bool /*batch_offered*/) {}
    // Each channel as it is decided, the state channel first.
    virtual void channel(const Channel& channel) = 0;
    // An error entry of no variable's own, traced already.
    virtual void entry(EntryKind kind, const std::string& text) = 0;
    // The bytes a read answered, right before the channel they decode into.
    virtual void bytes(const uint8_t* /*data*/, std::size_t /*count*/) {}
    // A batch request failed as a whole; its variables are read again singly.
    virtual void batch_failed(int /*result*/, std::size_t /*items*/) {}
    // A step failed, and may have broken the connection. False: the steps left are not taken,
    // and their variables are not read.
    virtual bool step_failed() { return true; }
};

struct ScanOptions {
    bool query_state = false;
    // A clock query that breaks down ends the scan with error 1008.
    bool clock_ends_scan = true;
    // Batched reads, when the library offers them.
    bool batch = false;
    // The clock query, the state query and the reads sent in one list, as many in flight as
    // the controller grants, when the library offers it. A step-by-step look at each request
    // leaves it off.
    bool pipeline = false;
    // The time limit the scan's entry names, when shorter than the profile's: a scraper's.
    int32_t run_budget_s = 0;
};

enum class ScanEnd {
    kWhole,
    kFatal,  // right after the error entry that ended it
};

ScanEnd scan(const Setup& setup, const PlcLink& link, ScanObserver& observer,
             const ScanOptions& options);

// The options of every scan of `setup` on `client`: its state query, and batched reads when the
// profile asks for them and the library offers them, all in one list.
ScanOptions scan_options(const Setup& setup, const TS7Client& client);

// The channels of the selected variables when no controller answered, each not read: the
// flavours that keep a series per variable still show every one; a line that could never be
// read keeps its own entry.
std::vector<Channel> unreached_channels(const Setup& setup);

// The bytes a planned variable reads, as the library is asked for them.
ByteRange read_of(const ReadPlan& plan);

}  // namespace pelorin
