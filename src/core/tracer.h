// Where the steps of a scan are traced. The run's trace file is one; the library layer and the
// scan know only this.
#pragma once

#include <string_view>

namespace pelorin {

class Tracer {
  public:
    virtual ~Tracer() = default;
    // Whether trace() writes anything: a message that takes work to build is built only then,
    // as most runs trace nothing.
    virtual bool tracing() const = 0;
    virtual void trace(std::string_view message) = 0;
};

}  // namespace pelorin
