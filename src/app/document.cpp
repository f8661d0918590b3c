// The document's rules, once: which entry leaves the summary out, what an unreached controller
// still shows.
#include "app/document.h"

#include "app/request.h"

namespace pelorin {

void DocumentWriter::unconnected(const Setup& setup, const std::string& failure) {
    entry(EntryKind::kLibrary, failure);
    for (const Channel& channel : unreached_channels(setup)) {
        writer_.unreached(channel);
    }
}

void DocumentWriter::channel(const Channel& channel) {
    if (channel.state != ReadState::kRead && !channel.message.empty()) {
        error_ = true;
    }
    writer_.channel(channel);
}

void DocumentWriter::entry(EntryKind kind, const std::string& text) {
    error_ = true;
    writer_.error_entry(kind, text);
}

void DocumentWriter::scanned(const Setup& setup, ScanEnd end) {
    if (end == ScanEnd::kWhole && !error_) {
        writer_.summary("(SPS) " + setup.settings.description + ": Values of " +
                        second_word(setup.request.request_line));
    }
}

void DocumentWriter::close(ScanEnd end) {
    writer_.close(end == ScanEnd::kFatal ? Ending::kFatal : Ending::kNormal);
}

bool write_document(const Setup& setup, const ScanRecord& record, Writer& writer) {
    DocumentWriter document(writer);
    document.open();
    if (!record.connected) {
        document.unconnected(setup, record.failure);
    }
    document.connection(record.connected);
    if (record.connected) {
        for (const ScanRecord::Event& event : record.events) {
            if (event.is_channel) {
                document.channel(event.channel);
            } else {
                document.entry(event.kind, event.text);
            }
        }
        document.scanned(setup, record.end);
    }
    document.close(record.end);
    return document.error();
}

}  // namespace pelorin
