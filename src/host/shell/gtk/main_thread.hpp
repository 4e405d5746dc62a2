#pragma once
// Running work on the GTK main loop from any thread. GTK may be touched only
// there; a caller that needs an answer blocks until the loop has run the job.
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include <glib.h>

namespace tv::host::shell {

// Queues `job` on the main loop; returns at once.
void post_to_main(std::function<void()> job);

// Runs `job` on the main loop and waits for its value; runs it directly when
// already on the main loop, so that a blocking call made there cannot wait
// on itself.
template <class F>
auto run_on_main(F job) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (g_main_context_is_owner(g_main_context_default())) return job();
    auto done = std::make_shared<std::promise<R>>();
    auto result = done->get_future();
    post_to_main([done, job = std::move(job)]() mutable {
        if constexpr (std::is_void_v<R>) {
            job();
            done->set_value();
        } else {
            done->set_value(job());
        }
    });
    return result.get();
}

}  // namespace tv::host::shell
