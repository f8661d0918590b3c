// The one way a scan becomes a document, in any kind: the run streams each step into it as the
// scan goes, so that the trace keeps its order; the server keeps the scan's record whole and
// writes it once it knows the last attempt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/scan.h"
#include "app/start.h"
#include "core/channel.h"
#include "core/writer.h"

namespace pelorin {

// What one scan gave.
struct ScanRecord {
    struct Event {
        bool is_channel = false;
        Channel channel;
        EntryKind kind = EntryKind::kLibrary;
        std::string text;
    };
    bool connected = true;
    std::string failure;  // the connect's entry, when not connected
    ScanEnd end = ScanEnd::kWhole;
    std::vector<Event> events;  // channels and entries, in the scan's order
    int64_t duration_ms = 0;
};

// Writes one document through `writer`, step by step: open, the connection, the channels and
// entries as they come, the summary when nothing failed, close.
class DocumentWriter {
  public:
    explicit DocumentWriter(Writer& writer) : writer_(writer) {}

    void open() { writer_.open(); }
    // When no connection stood: its entry, then every selected variable as not read.
    void unconnected(const Setup& setup, const std::string& failure);
    void connection(bool stood) { writer_.connection(stood); }
    void channel(const Channel& channel);
    void entry(EntryKind kind, const std::string& text);
    // The scan's end: the summary when it ended whole and nothing failed.
    void scanned(const Setup& setup, ScanEnd end);
    void close(ScanEnd end);

    // Whether an error entry was written: the summary is then left out.
    bool error() const { return error_; }

  private:
    Writer& writer_;
    bool error_ = false;
};

// The whole document of a scan's record; true when an error entry left the summary out.
bool write_document(const Setup& setup, const ScanRecord& record, Writer& writer);

}  // namespace pelorin
