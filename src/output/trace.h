// The optional trace log: one time-stamped line per step of the run, in Profiler.Trc of the
// installation directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/environment.h"
#include "core/tracer.h"
#include "output/version.h"

namespace pelorin {

class TraceLog final : public Tracer {
  public:
    explicit TraceLog(Environment& env) : env_(env) {}

    bool tracing() const override { return file_ != nullptr; }
    void trace(std::string_view message) override;

    // Creates the file, held by this run alone; false when it cannot be had.
    bool open(const std::string& path);
    // Nothing is traced after this.
    void close() { file_.reset(); }

  private:
    Environment& env_;
    std::unique_ptr<TraceFile> file_;
};

// The dump lines of bytes read: sixteen bytes a line, in hex.
void hex_dump(Tracer& tracer, const uint8_t* bytes, std::size_t count);

// The request as the trace's parameter line shows it.
std::string parameter_text(std::string_view request_line, std::string_view sps_profile);

}  // namespace pelorin
