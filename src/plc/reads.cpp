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

bool read_single(const PlcLink& link, const ByteRange& read, uint8_t* bytes, int* result_out) {
    if (const int* kept = link.pipeline != nullptr ? link.pipeline->read(read, bytes) : nullptr) {
        if (*kept == kNotSentInTime) {
            *result_out = 0;
            return false;
        }
        trace_get(link, read);
        *result_out = *kept;
        return *kept == 0;
    }
    if (!link.time_for_call()) {
        *result_out = 0;
        return false;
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
    *result_out = result;
    return result == 0;
}

class SingleFetcher final : public Fetcher {
  public:
    SingleFetcher(const PlcLink& link, std::vector<ByteRange> reads)
        : link_(link), reads_(std::move(reads)) {}

    bool fetch(std::size_t k, uint8_t* bytes, int* result) override {
        return read_single(link_, reads_[k], bytes, result);
    }

  private:
    const PlcLink& link_;
    std::vector<ByteRange> reads_;
};

class BatchFetcher final : public Fetcher {
  public:
    BatchFetcher(const PlcLink& link, std::vector<ByteRange> reads, BatchFailure on_failure)
        : link_(link), reads_(std::move(reads)), on_failure_(std::move(on_failure)) {
        requests_ = plan_batches(reads_, link.client.PduNegotiated());
    }

    bool fetch(std::size_t k, uint8_t* bytes, int* result) override {
        const ByteRange& read = reads_[k];
        while (request_ + 1 < requests_.size() && k >= requests_[request_ + 1].first_read) {
            ++request_;
        }
        const BatchRequest& planned = requests_[request_];
        const std::size_t in_request = k - planned.first_read;
        if (in_request == 0) {
            if (!send(planned)) {
                *result = 0;
                return false;
            }
            if (result_ != 0 && on_failure_) {
                on_failure_(result_, planned.items.size());
            }
        }
        const std::size_t at = planned.item_of[in_request];
        if (result_ != 0 || items_[at].Result != 0) {
            return read_single(link_, read, bytes, result);
        }
        const auto offset = static_cast<std::ptrdiff_t>(read.start - planned.items[at].start);
        std::copy_n(data_[at].begin() + offset, read.size, bytes);
        trace_get(link_, read);
        *result = 0;
        return true;
    }

  private:
    // False when the time limit held the request back.
    bool send(const BatchRequest& request) {
        if (const int* kept = link_.pipeline != nullptr
                                  ? link_.pipeline->batch(request.items, &items_, &data_)
                                  : nullptr) {
            if (*kept == kNotSentInTime) {
                return false;
            }
            trace_batch(request);
            result_ = *kept;
            return true;
        }
        if (!link_.time_for_call()) {
            return false;
        }
        item_records(request.items, &items_, &data_);
        trace_batch(request);
        result_ = link_.client.ReadMultiVars(items_.data(), static_cast<int>(items_.size()));
        return true;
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
    std::vector<ByteRange> reads_;
    BatchFailure on_failure_;
    std::vector<BatchRequest> requests_;
    std::size_t request_ = 0;
    int result_ = 0;
    std::vector<TS7DataItem> items_;
    std::vector<std::vector<uint8_t>> data_;
};

}  // namespace

bool fetch_cpu_state(const PlcLink& link, int* status, int* result) {
    if (const int* kept = link.pipeline != nullptr ? link.pipeline->state(status) : nullptr) {
        if (*kept == kNotSentInTime) {
            *result = 0;
            return false;
        }
        link.trace("Get CPU state: SZL 0x0424");
        *result = *kept;
        return *kept == 0;
    }
    if (!link.time_for_call()) {
        *result = 0;
        return false;
    }
    link.trace("Get CPU state: SZL 0x0424");
    *result = link.client.GetPlcStatus(*status);
    return *result == 0;
}

std::unique_ptr<Fetcher> make_fetcher(const PlcLink& link, bool batch, std::vector<ByteRange> reads,
                                      BatchFailure on_batch_failure) {
    if (batch) {
        return std::make_unique<BatchFetcher>(link, std::move(reads), std::move(on_batch_failure));
    }
    return std::make_unique<SingleFetcher>(link, std::move(reads));
}

}  // namespace pelorin
