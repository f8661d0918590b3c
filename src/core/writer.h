// One output flavour: how the channels, error entries and summary of a run reach its monitor.
// The run calls a writer in this order: open, then channels and error entries as they come, a
// summary when nothing failed, close. A start error or the trace failure is a whole output by
// itself.
#pragma once

#include <string>
#include <string_view>

#include "core/channel.h"
#include "core/environment.h"

namespace pelorin {

enum class Ending {
    kNormal,
    kFatal,  // right after the error entry that ended the run
};

// What a writer is made with: where it writes, and what of its run it names.
struct WriterSetup {
    Environment& env;
    std::string profile_name;  // the first argument as given
    std::string request;       // the second argument as given; empty when there is none
};

class Writer {
  public:
    virtual ~Writer() = default;

    virtual void open() = 0;
    // Whether the controller connection stood, once the run knows.
    virtual void connection(bool /*stood*/) {}
    virtual void channel(const Channel& channel) = 0;
    // An error entry of the run's own, of no variable: the kind tells what it is about.
    virtual void error_entry(EntryKind kind, std::string_view message) = 0;
    virtual void summary(std::string_view text) = 0;
    // A selected variable that no controller was there to read. The flavours that keep a series
    // per variable write it as not read, so an alert on it fires through an outage; the others
    // show the connection's entry alone.
    virtual void unreached(const Channel& /*channel*/) {}
    virtual void close(Ending ending) = 0;
    virtual void start_error(std::string_view message) = 0;
    // The trace log was asked for and could not be had: the run reads nothing.
    virtual void trace_failed(std::string_view line) = 0;
    // The program's exit code once the output is whole.
    virtual int exit_code() const { return 0; }
};

}  // namespace pelorin
