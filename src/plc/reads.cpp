// Single reads by area, and batches of item records with the fallback to single reads.
#include "plc/reads.h"

#include <algorithm>
#include <string>

namespace pelorin {

namespace {

void trace_get(const PlcLink& link, const ByteRange& read) {
    if (link.tracer.tracing()) {
        const std::string block_part =
            read.area == 'D' ? "DBase=" + std::to_string(read.block) + "," : std::string();
        const std::string size = std::to_string(read.size);
        link.trace("Get " + block_part + read.area + read.size_letter +
                   ": Start=" + std::to_string(read.start) + ", Items=" + size + ", Size=" + size);
    }
}

// How a call the library answered went.
Fetch judged(int result, int* code) {
    *code = result;
    return result == 0 ? Fetch::kOk : Fetch::kFailed;
}

Fetch read_single(const PlcLink& link, const ByteRange& read, uint8_t* bytes, int* code) {
    Fetch fetch = Fetch::kOk;
    *code = 0;
    if (link.pipeline != nullptr && link.pipeline->read(read, bytes, &fetch, code)) {
        if (fetch != Fetch::kNoTime) {
            trace_get(link, read);
        }
        return fetch;
    }
    if (!link.time_for_call()) {
        return Fetch::kNoTime;
    }
    trace_get(link, read);
    TS7Client& client = link.client;
    int result = 0;
    switch (read.area) {
        case 'E':
            result = client.EBRead(read.start, read.size, bytes);
            break;
        case 'A':
            result = client.ABRead(read.start, read.size, bytes);
            break;
        case 'M':
            result = client.MBRead(read.start, read.size, bytes);
            break;
        default:
            result = client.DBRead(read.block, read.start, read.size, bytes);
            break;
    }
    return judged(result, code);
}

class SingleFetcher final : public Fetcher {
  public:
    SingleFetcher(const PlcLink& link, const std::vector<ByteRange>& reads)
        : link_(link), reads_(reads) {}

    Fetch fetch(std::size_t k, uint8_t* bytes, int* code) override {
        return read_single(link_, reads_[k], bytes, code);
    }

  private:
    const PlcLink& link_;
    const std::vector<ByteRange>& reads_;
};

class BatchFetcher final : public Fetcher {
  public:
    BatchFetcher(const PlcLink& link, const BatchPlans& plans, BatchFailure on_failure)
        : link_(link),
          reads_(plans.reads()),
          on_failure_(std::move(on_failure)),
          planned_(plans.for_pdu(link.client.PduNegotiated())),
          requests_(*planned_) {}

    Fetch fetch(std::size_t k, uint8_t* bytes, int* code) override {
        const ByteRange& read = reads_[k];
        while (request_ + 1 < requests_.size() && k >= requests_[request_ + 1].first_read) {
            ++request_;
        }
        const BatchRequest& planned = requests_[request_];
        const std::size_t in_request = k - planned.first_read;
        if (in_request == 0) {
            batch_ = send(planned);
            if (batch_ == Fetch::kNoTime) {
                *code = 0;
                return Fetch::kNoTime;
            }
            if (batch_ == Fetch::kFailed && on_failure_) {
                on_failure_(batch_code_, planned.items.size());
            }
        }
        const std::size_t at = planned.item_of[in_request];
        if (batch_ == Fetch::kFailed || items_[at].Result != 0) {
            return read_single(link_, read, bytes, code);
        }
        const auto offset = static_cast<std::ptrdiff_t>(read.start - planned.items[at].start);
        std::copy_n(data_[at].begin() + offset, read.size, bytes);
        trace_get(link_, read);
        *code = 0;
        return Fetch::kOk;
    }

  private:
    Fetch send(const BatchRequest& request) {
        Fetch fetch = Fetch::kOk;
        if (link_.pipeline != nullptr &&
            link_.pipeline->batch(request.items, &items_, &data_, &fetch, &batch_code_)) {
            if (fetch != Fetch::kNoTime) {
                trace_batch(request);
            }
            return fetch;
        }
        if (!link_.time_for_call()) {
            return Fetch::kNoTime;
        }
        item_records(request.items, &items_, &data_);
        trace_batch(request);
        return judged(link_.client.ReadMultiVars(items_.data(), static_cast<int>(items_.size())),
                      &batch_code_);
    }

    void trace_batch(const BatchRequest& request) const {
        int32_t bytes = 0;
        for (const ByteRange& range : request.items) {
            bytes += range.size;
        }
        link_.trace("Get Batch: Items=" + std::to_string(request.items.size()) +
                    ", Bytes=" + std::to_string(bytes));
    }

    const PlcLink& link_;
    const std::vector<ByteRange>& reads_;
    BatchFailure on_failure_;
    std::shared_ptr<const std::vector<BatchRequest>> planned_;
    const std::vector<BatchRequest>& requests_;
    std::size_t request_ = 0;
    // How the current request went as a whole, and the library's code when it failed.
    Fetch batch_ = Fetch::kOk;
    int batch_code_ = 0;
    std::vector<TS7DataItem> items_;
    std::vector<std::vector<uint8_t>> data_;
};

}  // namespace

Fetch fetch_cpu_state(const PlcLink& link, int* status, int* code) {
    Fetch fetch = Fetch::kOk;
    *code = 0;
    if (link.pipeline != nullptr && link.pipeline->state(status, &fetch, code)) {
        if (fetch != Fetch::kNoTime) {
            link.trace("Get CPU state: SZL 0x0424");
        }
        return fetch;
    }
    if (!link.time_for_call()) {
        return Fetch::kNoTime;
    }
    link.trace("Get CPU state: SZL 0x0424");
    return judged(link.client.GetPlcStatus(*status), code);
}

std::unique_ptr<Fetcher> make_fetcher(const PlcLink& link, bool batch, const BatchPlans& plans,
                                      BatchFailure on_batch_failure) {
    if (batch) {
        return std::make_unique<BatchFetcher>(link, plans, std::move(on_batch_failure));
    }
    return std::make_unique<SingleFetcher>(link, plans.reads());
}

}  // namespace pelorin
