#include "host/shell/instance_lock/handover_gate.hpp"

#include <chrono>

namespace tv::host::shell {

HandoverGate::HandoverGate(std::function<bool()> ready, std::function<void(const Handover&)> handle)
    : ready_(std::move(ready)), handle_(std::move(handle)) {}

bool HandoverGate::deliver(const Handover& h) {
    std::unique_lock lock(mu_);
    // Readiness is set by another component without telling us, so a
    // waiting hand-over also looks again now and then.
    while (!closed_ && !ready_()) cv_.wait_for(lock, std::chrono::milliseconds(50));
    if (closed_) return false;
    handling_ = true;
    lock.unlock();
    handle_(h);
    lock.lock();
    handling_ = false;
    cv_.notify_all();
    return true;
}

void HandoverGate::poke() { cv_.notify_all(); }

void HandoverGate::close() {
    std::unique_lock lock(mu_);
    closed_ = true;
    cv_.notify_all();
    // A hand-over being handled now was taken before the close; let it end.
    cv_.wait(lock, [&] { return !handling_; });
}

}  // namespace tv::host::shell
