#pragma once
// A few threads for slow work handed off the event loop (password hashing),
// with a bounded queue: when every thread is busy and the queue is full,
// post() refuses and the caller answers "busy" instead of piling up threads
// and memory. Results come back on the loop that owns the pool.
#include <glib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tv::instance {

class WorkPool {
public:
    WorkPool(std::size_t threads, std::size_t queue);
    ~WorkPool();  // finishes the running jobs; queued ones are dropped unanswered
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // Runs `work` on a pool thread, then `done` on the main loop. False (and
    // neither runs) when the pool is full.
    bool post(std::function<void()> work, std::function<void()> done);

private:
    struct Job {
        std::function<void()> work;
        std::function<void()> done;
    };
    void run();

    std::size_t queue_limit_;
    std::size_t busy_ = 0;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::vector<std::thread> threads_;
};

}  // namespace tv::instance
