#pragma once
// Where hand-overs from later launches wait for the application: until
// `ready` says it can take them (its start-up has stored the shell), a
// hand-over waits here; then it is handled, and only then is the launch that
// sent it acknowledged. Once closed (shut-down has begun), nothing more is
// taken, so no launch is ever acknowledged and then dropped.
#include <condition_variable>
#include <functional>
#include <mutex>

#include "host/shell/instance_lock/single_instance.hpp"

namespace tv::host::shell {

class HandoverGate {
public:
    HandoverGate(std::function<bool()> ready, std::function<void(const Handover&)> handle);
    HandoverGate(const HandoverGate&) = delete;
    HandoverGate& operator=(const HandoverGate&) = delete;

    // Waits until the application is ready, then hands `h` to it: true. False,
    // with `h` not handled, once the gate is closed.
    bool deliver(const Handover& h);
    // Wakes a waiting delivery to look at `ready` again.
    void poke();
    // Refuses every waiting and later delivery.
    void close();

private:
    std::function<bool()> ready_;
    std::function<void(const Handover&)> handle_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool closed_ = false;
    bool handling_ = false;
};

}  // namespace tv::host::shell
