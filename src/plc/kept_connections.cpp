// One client per controller, handed from scan to scan.
#include "plc/kept_connections.h"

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
                                    int* result) {
    if (kept_.open) {
        kept_.client->Disconnect();
    }
    const bool connected = connect_client(link, controller, result);
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    if (kept_.connects > 0) {
        ++kept_.reconnects;
    }
    ++kept_.connects;
    kept_.open = connected;
    return connected;
}

void KeptConnections::Turn::close() {
    kept_.client->Disconnect();
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    kept_.open = false;
}

std::unique_ptr<KeptConnections::Turn> KeptConnections::take_turn(const Controller& controller,
                                                                  const S7Api& api, int32_t idle_s,
                                                                  int64_t until_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto& slot = kept_[controller_key(controller)];
    if (!slot) {
        slot = std::make_unique<Kept>();
        slot->key = controller_key(controller);
        slot->client = std::make_unique<TS7Client>(api);
    }
    Kept& kept = *slot;
    kept.idle_s = std::max(kept.idle_s, idle_s);
    ++kept.waiting;
    while (kept.busy) {
        const int64_t left = until_ms - env_.monotonic_ms();
        if (left <= 0) {
            break;
        }
        kept.free.wait_for(lock, std::chrono::milliseconds(left));
    }
    --kept.waiting;
    if (kept.busy) {
        return nullptr;
    }
    kept.busy = true;
    lock.unlock();
    return std::unique_ptr<Turn>(new Turn(*this, kept));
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
