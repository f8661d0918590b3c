// One client per controller, handed from scan to scan.
#include "serve/kept_connections.h"

#include <algorithm>
#include <chrono>

namespace pelorin {

std::string controller_key(const Controller& controller) {
    if (controller.is_logo()) {
        return controller.plc_address + " LOGO! " + controller.local_tsap + "-" +
               controller.remote_tsap;
    }
    return controller.plc_address + " rack " + std::to_string(controller.rack) + " slot " +
           std::to_string(controller.slot) + " " + connection_type_name(controller.connection_type);
}

KeptConnections::~KeptConnections() {
    close_all();
}

KeptConnections::Turn::Turn(KeptConnections& owner, Kept& kept) : owner_(owner), kept_(kept) {
    kept_open_ = kept.open && kept.client->Connected();
}

KeptConnections::Turn::~Turn() {
    owner_.release(kept_, kept_.client->Connected());
}

bool KeptConnections::Turn::connect(const PlcLink& link, const Controller& controller,
                                    std::string* failure) {
    if (kept_.open) {
        kept_.client->Disconnect();
    }
    int result = 0;
    const bool connected = connect_once(link, controller, &result);
    if (!connected) {
        *failure = failure_entry(link, result, "Unit Connection");
    }
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    if (kept_.connects > 0) {
        ++kept_.reconnects;
    }
    ++kept_.connects;
    kept_.open = connected;
    if (connected) {
        kept_.back_off_ms = kFirstBackOffMs;
        kept_.retry_at_ms = 0;
    } else {
        kept_.retry_at_ms = owner_.env_.monotonic_ms() + kept_.back_off_ms;
        kept_.back_off_ms = std::min(kept_.back_off_ms * 2, kLongestBackOffMs);
        kept_.failure = *failure;
    }
    return connected;
}

void KeptConnections::Turn::close() {
    kept_.client->Disconnect();
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    kept_.open = false;
}

std::unique_ptr<KeptConnections::Turn> KeptConnections::take_turn(const Controller& controller,
                                                                  const S7Api& api, int32_t idle_s,
                                                                  int32_t spacing_s,
                                                                  int64_t until_ms,
                                                                  Refusal* refusal) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto& slot = kept_[controller_key(controller)];
    if (!slot) {
        slot = std::make_unique<Kept>();
        slot->key = controller_key(controller);
        slot->client = std::make_unique<TS7Client>(api);
    }
    Kept& kept = *slot;
    kept.idle_s = std::max(kept.idle_s, idle_s);
    kept.spacing_s = std::max(kept.spacing_s, spacing_s);
    if (kept.waiting >= kMostWaiting) {
        refusal->why = Refusal::kQueueFull;
        refusal->retry_after_s = std::max(kept.spacing_s, 1);
        return nullptr;
    }
    ++kept.waiting;
    int64_t now = env_.monotonic_ms();
    for (;;) {
        if (!kept.open && now < kept.retry_at_ms) {
            --kept.waiting;
            refusal->why = Refusal::kBackingOff;
            refusal->failure = kept.failure;
            return nullptr;
        }
        const int64_t spaced =
            kept.started ? kept.last_start_ms + int64_t{kept.spacing_s} * 1000 : now;
        if (!kept.busy && now >= spaced) {
            break;
        }
        if (now >= until_ms) {
            --kept.waiting;
            refusal->why = Refusal::kLate;
            return nullptr;
        }
        const int64_t wake = kept.busy ? until_ms : std::min(until_ms, spaced);
        kept.free.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(wake - now, 1)));
        now = env_.monotonic_ms();
    }
    --kept.waiting;
    kept.busy = true;
    kept.started = true;
    kept.last_start_ms = now;
    lock.unlock();
    return std::unique_ptr<Turn>(new Turn(*this, kept));
}

int64_t KeptConnections::spacing_ms(const Controller& controller) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = kept_.find(controller_key(controller));
    return found == kept_.end() ? 0 : int64_t{found->second->spacing_s} * 1000;
}

void KeptConnections::release(Kept& kept, bool open) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        kept.busy = false;
        kept.open = open;
        kept.last_used_ms = env_.monotonic_ms();
    }
    kept.free.notify_all();
}

void KeptConnections::close_idle() {
    std::vector<Kept*> idle;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int64_t now = env_.monotonic_ms();
        for (auto& entry : kept_) {
            Kept& kept = *entry.second;
            if (!kept.busy && kept.open && now - kept.last_used_ms > int64_t{kept.idle_s} * 1000) {
                kept.busy = true;
                idle.push_back(&kept);
            }
        }
    }
    for (Kept* kept : idle) {
        kept->client->Disconnect();
        release(*kept, false);
    }
}

void KeptConnections::close_all() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto& entry : kept_) {
        Kept& kept = *entry.second;
        kept.free.wait(lock, [&kept] { return !kept.busy; });
        if (kept.open) {
            kept.client->Disconnect();
            kept.open = false;
        }
    }
}

std::vector<KeptConnections::Report> KeptConnections::report() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Report> reports;
    for (const auto& entry : kept_) {
        const Kept& kept = *entry.second;
        reports.push_back({kept.key, kept.open, kept.connects, kept.reconnects, kept.waiting});
    }
    return reports;
}

}  // namespace pelorin
