#include "host/shell/instance_lock/handover_queue.hpp"

#include <chrono>

namespace tv::host::shell {

HandoverQueue::HandoverQueue(std::function<bool()> ready, std::function<void(const Handover&)> handle)
    : ready_(std::move(ready)), handle_(std::move(handle)), worker_([this] { run(); }) {}

HandoverQueue::~HandoverQueue() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    worker_.join();
}

void HandoverQueue::push(Handover h) {
    {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(h));
    }
    cv_.notify_all();
}

void HandoverQueue::poke() { cv_.notify_all(); }

void HandoverQueue::run() {
    std::unique_lock lock(mu_);
    while (true) {
        // Readiness is set by another component without telling us, so a
        // waiting hand-over also looks again now and then.
        cv_.wait_for(lock, std::chrono::milliseconds(50), [&] { return stopping_ || (!queue_.empty() && ready_()); });
        if (stopping_) return;
        if (queue_.empty() || !ready_()) continue;
        Handover h = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        handle_(h);
        lock.lock();
    }
}

}  // namespace tv::host::shell
