// The run's output through its writer.
#include "output/output.h"

#include "output/flavours.h"

namespace pelorin {

Writer& writer_of(RunContext& ctx) {
    if (!ctx.writer) {
        ctx.writer = flavour_of(ctx.install_kind).make_writer(ctx);
    }
    return *ctx.writer;
}

void open_document(RunContext& ctx) {
    writer_of(ctx).open();
}

void close_document(RunContext& ctx, Ending ending) {
    writer_of(ctx).close(ending);
}

void report_start_error(RunContext& ctx, std::string_view message) {
    writer_of(ctx).start_error(message);
}

void report_error(RunContext& ctx, std::string_view message) {
    ctx.error_flag = true;
    writer_of(ctx).error_entry(message);
}

void write_summary(RunContext& ctx, std::string_view summary) {
    writer_of(ctx).summary(summary);
}

void write_channel(RunContext& ctx, const Channel& channel) {
    if (channel.state == ReadState::kRead) {
        ++ctx.channel_count;
    } else if (!channel.message.empty()) {
        ctx.error_flag = true;
    }
    writer_of(ctx).channel(channel);
}

void write_unreached(RunContext& ctx, const Channel& channel) {
    writer_of(ctx).unreached(channel);
}

}  // namespace pelorin
