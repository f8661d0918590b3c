// Batched reads: selected variables joined into the items of multi-item
// requests that fit the negotiated PDU both ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "quabrel.h"

namespace pelorin {

// The library's limits of one multi-item request.
constexpr std::size_t kMaxBatchItems = 20;
// Variables this many bytes apart or closer share an item.
constexpr int32_t kMaxBatchGap = 16;

// One variable's bytes: area letter (E, A, M, D), block (data blocks only), first byte, count;
// the size letter names the read in the trace.
struct ByteRange {
    char area = 'M';
    int32_t block = 0;
    int32_t start = 0;
    int32_t size = 0;
    char size_letter = 'B';

    int32_t end() const { return start + size; }
};

struct BatchRequest {
    std::vector<ByteRange> items;
    // The reads of this request are first_read .. first_read + item_of.size() - 1, and
    // item_of[k] is the item that holds read first_read + k.
    std::size_t first_read = 0;
    std::vector<std::size_t> item_of;
};

// The S7 area code of an area letter (the ANY pointer's area field), as item records carry it.
int32_t s7_area_code(char area);

// The item records of one multi-item request for `ranges`, each reading into its own buffer in
// `data`, its result not yet set.
void item_records(const std::vector<ByteRange>& ranges, std::vector<TS7DataItem>* items,
                  std::vector<std::vector<uint8_t>>* data);

// Bytes of a request of `items` items after the S7 header, and of its answer.
std::size_t batch_request_bytes(std::size_t items);
std::size_t batch_answer_bytes(const std::vector<ByteRange>& items);

// The requests for `reads` in their order under a PDU of `pdu` bytes.
std::vector<BatchRequest> plan_batches(const std::vector<ByteRange>& reads, int pdu);

// A profile's reads and their requests, planned once for each PDU size a controller grants:
// every scan of the profile sends the same requests. Shared by the scans of many threads.
class BatchPlans {
  public:
    explicit BatchPlans(std::vector<ByteRange> reads) : reads_(std::move(reads)) {}

    const std::vector<ByteRange>& reads() const { return reads_; }
    std::shared_ptr<const std::vector<BatchRequest>> for_pdu(int pdu) const;

  private:
    std::vector<ByteRange> reads_;
    mutable std::mutex mutex_;
    mutable std::map<int, std::shared_ptr<const std::vector<BatchRequest>>> by_pdu_;
};

}  // namespace pelorin
