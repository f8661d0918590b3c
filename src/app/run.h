// One run of the sensor, from the command line to the exit code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/document.h"
#include "app/invocation.h"
#include "app/scan.h"
#include "app/start.h"
#include "core/environment.h"
#include "core/writer.h"
#include "output/trace.h"

namespace pelorin {

// The run's observer: the document through the writer of its flavour, and the trace log.
class RunObserver final : public ScanObserver {
  public:
    RunObserver(Writer& writer, TraceLog& trace) : document_(writer), trace_(trace) {}

    bool tracing() const override { return trace_.tracing(); }
    void trace(std::string_view message) override { trace_.trace(message); }
    void channel(const Channel& channel) override;
    void entry(EntryKind kind, const std::string& text) override;
    void bytes(const uint8_t* data, std::size_t count) override;

    // Whether an error entry was written: the summary is then left out.
    bool error() const { return document_.error(); }
    DocumentWriter& document() { return document_; }

  private:
    DocumentWriter document_;
    TraceLog& trace_;
};

// The connected work of one run, once the start and the trace log stand: a new client, the
// connection, the scan, and the one end, the client freed and the trace log closed. Keeps
// nothing of its own past its end, so a process may run it any number of times, and on
// several threads with a writer and trace log each.
void run_scan(Environment& env, const Setup& setup, Writer& writer, TraceLog& trace);

// One scan. Every error is told on standard output; the exit code is the flavour's (0 but for
// the plugin flavour, whose code is its state).
int run(Environment& env, const Invocation& invocation);

}  // namespace pelorin
