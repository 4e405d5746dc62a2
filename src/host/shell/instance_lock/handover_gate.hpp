#pragma once
// Hand-overs from later launches, passed on one at a time in order of
// arrival on a thread of their own. Until `ready` says the application can
// take them (its start-up has stored the shell), they wait in the queue.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "host/shell/instance_lock/single_instance.hpp"

namespace tv::host::shell {

class HandoverQueue {
public:
    HandoverQueue(std::function<bool()> ready, std::function<void(const Handover&)> handle);
    ~HandoverQueue();  // drops what has not been handled yet
    HandoverQueue(const HandoverQueue&) = delete;
    HandoverQueue& operator=(const HandoverQueue&) = delete;

    void push(Handover h);
    // Wakes the worker to look at `ready` again.
    void poke();

private:
    void run();

    std::function<bool()> ready_;
    std::function<void(const Handover&)> handle_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Handover> queue_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace tv::host::shell
