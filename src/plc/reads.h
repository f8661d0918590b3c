// Every read request a scan sends: one variable at a time, or joined into multi-item requests
// with a single read for each variable whose item failed. Either way each variable ends with
// the bytes, result and trace lines of its own single read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "plc/batch.h"
#include "plc/connection.h"

namespace pelorin {

// Bytes one variable can take at most.
constexpr std::size_t kReadBuffer = 256;

class Fetcher {
  public:
    virtual ~Fetcher() = default;
    // The bytes of the k-th planned variable into `bytes`, with the library's code of a failure
    // in `code`; called once each, in order.
    virtual Fetch fetch(std::size_t k, uint8_t* bytes, int* code) = 0;
};

// The controller's operating state into `status` (one user-data request), as a fetch.
Fetch fetch_cpu_state(const PlcLink& link, int* status, int* code);

// Told of a batch request that failed as a whole (its result and item count) before the single
// reads that stand in for it, e.g. to connect again when it broke the connection.
using BatchFailure = std::function<void(int result, std::size_t items)>;

// Fetches the reads of `plans` singly, or in multi-item requests when `batch` is set; `plans`
// outlives the fetcher.
std::unique_ptr<Fetcher> make_fetcher(const PlcLink& link, bool batch, const BatchPlans& plans,
                                      BatchFailure on_batch_failure = {});

}  // namespace pelorin
