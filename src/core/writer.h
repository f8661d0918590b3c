// One output flavour: how the channels, error entries and summary of a run reach its monitor.
// The run calls a writer in this order: open, then channels and error entries as they come, a
// summary when nothing failed, close. A start error is a whole output by itself.
#pragma once

#include <string_view>

#include "core/channel.h"

namespace pelorin {

enum class Ending {
    kNormal,
    kFatal,  // right after the error entry that ended the run
};

class Writer {
  public:
    virtual ~Writer() = default;

    virtual void open() = 0;
    virtual void channel(const Channel& channel) = 0;
    virtual void error_entry(std::string_view message) = 0;
    virtual void summary(std::string_view text) = 0;
    virtual void close(Ending ending) = 0;
    virtual void start_error(std::string_view message) = 0;
};

}  // namespace pelorin
