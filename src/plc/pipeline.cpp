// The list of a scan's requests, and the answers each step takes from it.
#include "plc/pipeline.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "plc/connection.h"

namespace pelorin {

struct Pipeline::Request {
    TQbRequest wire{};
    // What the request's pdata points into: the clock, the state, or the bytes and the items.
    S7ClockRecord clock{};
    int status = 0;
    std::vector<uint8_t> bytes;
    std::vector<ByteRange> ranges;
    std::vector<TS7DataItem> items;
    std::vector<std::vector<uint8_t>> item_bytes;
    ByteRange read;
};

namespace {

bool same_range(const ByteRange& a, const ByteRange& b) {
    return a.area == b.area && a.block == b.block && a.start == b.start && a.size == b.size;
}

}  // namespace

Pipeline::Pipeline() = default;
Pipeline::~Pipeline() = default;

void Pipeline::add_clock() {
    auto request = std::make_unique<Request>();
    request->wire.Kind = QbRequestClock;
    request->wire.pdata = &request->clock;
    requests_.push_back(std::move(request));
}

void Pipeline::add_state() {
    auto request = std::make_unique<Request>();
    request->wire.Kind = QbRequestStatus;
    request->wire.pdata = &request->status;
    requests_.push_back(std::move(request));
}

void Pipeline::add_read(const ByteRange& read) {
    auto request = std::make_unique<Request>();
    request->read = read;
    request->bytes.assign(static_cast<std::size_t>(std::max(read.size, 0)), 0);
    TQbRequest& wire = request->wire;
    wire.Kind = QbRequestArea;
    wire.Area = s7_area_code(read.area);
    wire.DBNumber = read.area == 'D' ? read.block : 0;
    wire.Start = read.start;
    wire.Amount = read.size;
    wire.pdata = request->bytes.data();
    requests_.push_back(std::move(request));
}

void Pipeline::add_batch(const std::vector<ByteRange>& ranges) {
    auto request = std::make_unique<Request>();
    request->ranges = ranges;
    item_records(ranges, &request->items, &request->item_bytes);
    request->wire.Kind = QbRequestItems;
    request->wire.Amount = static_cast<int32_t>(ranges.size());
    request->wire.pdata = request->items.data();
    requests_.push_back(std::move(request));
}

bool Pipeline::empty() const {
    return requests_.empty();
}

void Pipeline::send(const PlcLink& link) {
    // Without time for one call, each step finds that itself, before any library call.
    if (requests_.empty() || !link.time_for_call()) {
        return;
    }
    std::vector<TQbRequest> list;
    list.reserve(requests_.size());
    for (const auto& request : requests_) {
        list.push_back(request->wire);
    }
    // The library keeps its whole answer timeout free; a smaller reserve is told as more time.
    const int64_t left =
        link.deadline_ms - link.env.monotonic_ms() + (kLongestCallMs - link.call_reserve_ms);
    const auto time_left =
        static_cast<int32_t>(std::clamp<int64_t>(left, 0, std::numeric_limits<int32_t>::max()));
    const int result = link.client.ReadList(list.data(), static_cast<int>(list.size()), time_left);
    if (result != 0) {
        return;  // the list was refused whole: every step calls the library itself
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        requests_[i]->wire.Result = list[i].Result;
    }
    sent_ = true;
}

template <typename Matches>
Pipeline::Request* Pipeline::take(int32_t kind, Matches matches) {
    if (!sent_) {
        return nullptr;
    }
    for (std::size_t i = next_; i < requests_.size(); ++i) {
        Request& request = *requests_[i];
        if (request.wire.Kind == kind && matches(request)) {
            next_ = i + 1;
            return &request;
        }
    }
    return nullptr;
}

bool Pipeline::clock(S7ClockRecord* record, Fetch* fetch, int* code) {
    Request* request = take(QbRequestClock, [](const Request&) { return true; });
    if (request == nullptr) {
        return false;
    }
    *fetch = TS7Client::ListResult(request->wire, code);
    if (*fetch == Fetch::kOk) {
        *record = request->clock;
    }
    return true;
}

bool Pipeline::state(int* status, Fetch* fetch, int* code) {
    Request* request = take(QbRequestStatus, [](const Request&) { return true; });
    if (request == nullptr) {
        return false;
    }
    *fetch = TS7Client::ListResult(request->wire, code);
    if (*fetch == Fetch::kOk) {
        *status = request->status;
    }
    return true;
}

bool Pipeline::read(const ByteRange& read, uint8_t* bytes, Fetch* fetch, int* code) {
    Request* request =
        take(QbRequestArea, [&](const Request& r) { return same_range(r.read, read); });
    if (request == nullptr) {
        return false;
    }
    *fetch = TS7Client::ListResult(request->wire, code);
    if (*fetch == Fetch::kOk) {
        std::memcpy(bytes, request->bytes.data(), request->bytes.size());
    }
    return true;
}

bool Pipeline::batch(const std::vector<ByteRange>& ranges, std::vector<TS7DataItem>* items,
                     std::vector<std::vector<uint8_t>>* data, Fetch* fetch, int* code) {
    Request* request = take(QbRequestItems, [&](const Request& r) {
        return r.ranges.size() == ranges.size() &&
               std::equal(ranges.begin(), ranges.end(), r.ranges.begin(), same_range);
    });
    if (request == nullptr) {
        return false;
    }
    *items = request->items;
    *data = request->item_bytes;
    for (std::size_t i = 0; i < items->size(); ++i) {
        (*items)[i].pdata = (*data)[i].data();
    }
    *fetch = TS7Client::ListResult(request->wire, code);
    return true;
}

}  // namespace pelorin
