// The kept connections of the server: one client per controller, kept open between scans and
// closed once unused for its idle time. Scans of one controller take turns on its one
// connection, a new one no sooner than the controller's spacing after the last began, with a
// bounded number waiting; a controller that failed to connect is left alone for a back-off.
// Scans of different controllers never wait for each other here.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/s7_api.h"
#include "core/setup.h"
#include "core/ts7client.h"
#include "plc/connection.h"

namespace pelorin {

// What makes two profiles' controllers one: the address with its port, and rack, slot and
// connection type, or the TSAPs of a LOGO!.
std::string controller_key(const Controller& controller);

class KeptConnections {
    struct Kept;

  public:
    // `env` gives the clock of the idle times.
    explicit KeptConnections(Environment& env) : env_(env) {}
    ~KeptConnections();
    KeptConnections(const KeptConnections&) = delete;
    KeptConnections& operator=(const KeptConnections&) = delete;

    // One scan's use of a controller's connection; the next scan's turn begins when it ends.
    class Turn {
      public:
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

        TS7Client& client() { return *kept_.client; }
        // Whether the connection stands from an earlier scan.
        bool kept() const { return kept_open_; }
        // The connection made anew in one attempt, counted for the metrics. A failure starts
        // or doubles the controller's back-off, the scans meanwhile refused with its entry.
        // False with `failure` the entry "Unit Connection: ...".
        bool connect(const PlcLink& link, const Controller& controller, std::string* failure);
        // Closes the connection, as after a fatal end or a break.
        void close();

      private:
        friend class KeptConnections;
        Turn(KeptConnections& owner, Kept& kept);

        KeptConnections& owner_;
        Kept& kept_;
        bool kept_open_ = false;
    };

    // Scans that may wait for one controller's turn; one more is refused.
    static constexpr uint64_t kMostWaiting = 32;
    // The back-off after a failed connect: the first, and the most it doubles to.
    static constexpr int64_t kFirstBackOffMs = 1000;
    static constexpr int64_t kLongestBackOffMs = 16000;

    // Why no turn was had.
    struct Refusal {
        enum Why {
            kLate,        // another scan held it, or the spacing lasted, until the time given
            kQueueFull,   // kMostWaiting scans wait already
            kBackingOff,  // the last connect failed and its back-off lasts
        } why = kLate;
        std::string failure;        // kBackingOff: the last connect's entry
        int32_t retry_after_s = 1;  // kQueueFull: when another try may do better
    };

    // The controller's turn, waited for until `until_ms` on the environment's clock, and no
    // sooner than the controller's spacing after the last turn began. Null with `refusal` set
    // when there is none. `idle_s`, `spacing_s`: the profile's; the largest asked for a
    // controller applies. `api`: the library of the controller's client, when it has none yet.
    std::unique_ptr<Turn> take_turn(const Controller& controller, const S7Api& api, int32_t idle_s,
                                    int32_t spacing_s, int64_t until_ms, Refusal* refusal);
    // The largest spacing asked for the controller so far, in ms.
    int64_t spacing_ms(const Controller& controller);

    // Closes every connection unused for longer than its idle time.
    void close_idle();
    // Closes every connection; scans still holding a turn are waited for.
    void close_all();

    struct Report {
        std::string controller;
        bool open = false;
        uint64_t connects = 0;
        uint64_t reconnects = 0;  // connects after the first
        uint64_t waiting = 0;     // scans waiting for their turn
    };
    std::vector<Report> report();

  private:
    struct Kept {
        std::string key;
        std::unique_ptr<TS7Client> client;
        bool busy = false;
        bool open = false;
        int64_t last_used_ms = 0;
        int32_t idle_s = 0;
        int32_t spacing_s = 0;
        // When the last turn began; none yet while `started` is false.
        bool started = false;
        int64_t last_start_ms = 0;
        // After a failed connect: no try before `retry_at_ms`; the next back-off; its entry.
        int64_t retry_at_ms = 0;
        int64_t back_off_ms = kFirstBackOffMs;
        std::string failure;
        uint64_t connects = 0;
        uint64_t reconnects = 0;
        uint64_t waiting = 0;
        std::condition_variable free;
    };

    void release(Kept& kept, bool open);

    Environment& env_;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Kept>> kept_;
};

}  // namespace pelorin
