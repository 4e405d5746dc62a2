/*
 * Boxes a job on the heap and hands it to the default main context, whose destroy notify deletes
 * the box after the single run.
 */
#include "host/shell/gtk/main_thread.hpp"

namespace tv::host::shell {

void post_to_main(std::function<void()> job) {
    auto* boxed = new std::function<void()>(std::move(job));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace tv::host::shell
