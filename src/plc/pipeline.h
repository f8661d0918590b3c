// Requests sent ahead in one list: a scan's clock query, state query and reads leave together,
// as many in flight as the controller grants, and each step then takes its own answer in the
// order it would have made the call, so that documents and traces stay as with one call at a
// time. A step whose answer is not kept calls the library itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/ts7client.h"
#include "plc/batch.h"

namespace pelorin {

struct PlcLink;

class Pipeline {
  public:
    Pipeline();
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    void add_clock();
    void add_state();
    void add_read(const ByteRange& read);
    void add_batch(const std::vector<ByteRange>& items);
    bool empty() const;

    // Sends the list with the time left before `link`'s deadline. A library call that throws is
    // let through, and then no answer is kept.
    void send(const PlcLink& link);

    // Whether an answer was kept for the next step, being that step's request: then `fetch`
    // says how the request went, with the library's code of a failure in `code`. Each answer
    // is taken once; a step that takes another's place drops the ones before it.
    bool clock(S7ClockRecord* record, Fetch* fetch, int* code);
    bool state(int* status, Fetch* fetch, int* code);
    bool read(const ByteRange& read, uint8_t* bytes, Fetch* fetch, int* code);
    // The items' results and bytes into `items`, laid out as the batch was added.
    bool batch(const std::vector<ByteRange>& ranges, std::vector<TS7DataItem>* items,
               std::vector<std::vector<uint8_t>>* data, Fetch* fetch, int* code);

  private:
    struct Request;
    // The next kept request when it is of `kind` and `matches`; it is then taken.
    template <typename Matches>
    Request* take(int32_t kind, Matches matches);

    std::vector<std::unique_ptr<Request>> requests_;
    std::size_t next_ = 0;
    bool sent_ = false;
};

}  // namespace pelorin
