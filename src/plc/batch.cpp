// Plans multi-item requests by the library's size rules, so that none is refused unsent.
#include "plc/batch.h"

#include <algorithm>

namespace pelorin {

int32_t s7_area_code(char area) {
    switch (area) {
        case 'E':
            return 0x81;
        case 'A':
            return 0x82;
        case 'M':
            return 0x83;
        default:
            return 0x84;
    }
}

void item_records(const std::vector<ByteRange>& ranges, std::vector<TS7DataItem>* items,
                  std::vector<std::vector<uint8_t>>* data) {
    items->assign(ranges.size(), TS7DataItem{});
    data->assign(ranges.size(), {});
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const ByteRange& range = ranges[i];
        (*data)[i].assign(static_cast<std::size_t>(std::max(range.size, 0)), 0);
        TS7DataItem& item = (*items)[i];
        item.Area = s7_area_code(range.area);
        item.WordLen = 0x02;  // S7 transport size BYTE
        item.Result = -1;
        item.DBNumber = range.block;
        item.Start = range.start;
        item.Amount = range.size;
        item.pdata = (*data)[i].data();
    }
}

std::size_t batch_request_bytes(std::size_t items) {
    return 12 + 12 * items;
}

std::size_t batch_answer_bytes(const std::vector<ByteRange>& items) {
    std::size_t bytes = 14;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto amount = static_cast<std::size_t>(items[i].size);
        bytes += 4 + amount;
        if (amount % 2 == 1 && i + 1 < items.size()) {
            ++bytes;  // the fill byte after an odd item but the last
        }
    }
    return bytes;
}

namespace {

bool fits(const std::vector<ByteRange>& items, std::size_t pdu) {
    return items.size() <= kMaxBatchItems && batch_request_bytes(items.size()) <= pdu &&
           batch_answer_bytes(items) <= pdu;
}

// The item of `request` that `read` joins, widened, or false when it joins none.
bool merge_into(BatchRequest& request, const ByteRange& read, std::size_t pdu) {
    for (std::size_t i = 0; i < request.items.size(); ++i) {
        const ByteRange& item = request.items[i];
        if (item.area != read.area || item.block != read.block) {
            continue;
        }
        const int32_t gap = std::max(item.start, read.start) - std::min(item.end(), read.end());
        if (gap > kMaxBatchGap) {
            continue;
        }
        std::vector<ByteRange> widened = request.items;
        widened[i].start = std::min(item.start, read.start);
        widened[i].size = std::max(item.end(), read.end()) - widened[i].start;
        if (!fits(widened, pdu)) {
            continue;
        }
        request.items = std::move(widened);
        request.item_of.push_back(i);
        return true;
    }
    return false;
}

}  // namespace

std::vector<BatchRequest> plan_batches(const std::vector<ByteRange>& reads, int pdu) {
    const auto room = static_cast<std::size_t>(std::max(pdu, 0));
    std::vector<BatchRequest> requests;
    for (std::size_t r = 0; r < reads.size(); ++r) {
        const ByteRange& read = reads[r];
        if (!requests.empty()) {
            BatchRequest& request = requests.back();
            if (merge_into(request, read, room)) {
                continue;
            }
            std::vector<ByteRange> more = request.items;
            more.push_back(read);
            if (fits(more, room)) {
                request.items = std::move(more);
                request.item_of.push_back(request.items.size() - 1);
                continue;
            }
        }
        // A request of one variable always goes out: the library judges it as a single read.
        BatchRequest fresh;
        fresh.first_read = r;
        fresh.items.push_back(read);
        fresh.item_of.push_back(0);
        requests.push_back(std::move(fresh));
    }
    return requests;
}

std::shared_ptr<const std::vector<BatchRequest>> BatchPlans::for_pdu(int pdu) const {
    // A controller grants one of a few sizes; more than these many is no usual installation.
    constexpr std::size_t kSizesKept = 8;
    std::lock_guard<std::mutex> lock(mutex_);
    if (by_pdu_.size() >= kSizesKept && by_pdu_.count(pdu) == 0) {
        by_pdu_.clear();
    }
    auto& requests = by_pdu_[pdu];
    if (!requests) {
        requests = std::make_shared<const std::vector<BatchRequest>>(plan_batches(reads_, pdu));
    }
    return requests;
}

}  // namespace pelorin
