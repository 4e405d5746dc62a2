/*
 * Runs slow jobs on worker threads and passes each job's completion to GLib's default main
 * context. The mutex guards the queue, the busy count and the stop flag; the condition variable
 * wakes workers for a new job or for shutdown. A job's work and its completion both run with the
 * mutex released.
 */
#include "instance/server/work_pool.hpp"

#include "common/log.hpp"

namespace tv::instance {

WorkPool::WorkPool(std::size_t threads, std::size_t queue) : queue_limit_(queue) {
    for (std::size_t i = 0; i < threads; ++i) {
        try {
            // Workers start while this loop still adds threads, so run() must not touch threads_;
            // the members it uses are declared, and so constructed, before that vector.
            threads_.emplace_back([this] { run(); });
        } catch (const std::exception& e) {
            // Fewer threads than asked still work; none would hang every sign-in.
            log_line(std::string("instance: cannot start a worker thread: ") + e.what());
            break;
        }
    }
}

WorkPool::~WorkPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

bool WorkPool::post(std::function<void()> work, std::function<void()> done) {
    {
        std::lock_guard lock(mutex_);
        if (threads_.empty() || stopping_) return false;
        // Jobs beyond the free threads wait in the queue, up to its limit.
        const std::size_t idle = threads_.size() - busy_;
        // With 4 threads, 1 busy and a limit of 8, up to 3 + 8 = 11 jobs may wait.
        if (jobs_.size() >= idle + queue_limit_) return false;
        jobs_.push_back(Job{std::move(work), std::move(done)});
    }
    wake_.notify_one();
    return true;
}

void WorkPool::run() {
    while (true) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            ++busy_;
        }
        try {
            job.work();
        } catch (const std::exception& e) {
            log_line(std::string("instance: background job failed: ") + e.what());
        }
        job.work = nullptr;  // whatever it holds is let go on the loop, with `done`
        {
            // The slot is free before `done` is handed over, so a `done` that posts again finds
            // this thread counted as idle.
            std::lock_guard lock(mutex_);
            --busy_;
        }
        auto* done = new std::function<void()>(std::move(job.done));
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                try {
                    (*static_cast<std::function<void()>*>(data))();
                } catch (const std::exception& e) {
                    log_line(std::string("instance: finishing a background job failed: ") + e.what());
                }
                return G_SOURCE_REMOVE;
            },
            done, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }
}

}  // namespace tv::instance
