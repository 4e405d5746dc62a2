#pragma once
// The window benchmarks' way of talking to the page: run the GTK loop until
// something holds, and run a piece of script in the page for its result.
// A benchmark that waits forever measures nothing, so waiting past the limit
// ends the program.
#include <errno.h>
#include <glib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace tv::bench {

inline void pump_until(const std::function<bool()>& done, std::chrono::minutes limit = std::chrono::minutes(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            std::fprintf(stderr, "%s: gave up waiting\n", program_invocation_short_name);
            std::exit(1);
        }
        g_main_context_iteration(nullptr, TRUE);
    }
}

// Runs `body` as an async function in the page; its result as text, or
// "<js error: ...>" when it threw.
inline std::string run_js(WebKitWebView* view, const std::string& body,
                          std::chrono::minutes limit = std::chrono::minutes(5)) {
    struct State {
        bool done = false;
        std::string out;
    } state;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<State*>(data);
            GError* err = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
            if (!value) {
                s->out = std::string("<js error: ") + (err ? err->message : "?") + ">";
                g_clear_error(&err);
            } else {
                char* text = jsc_value_to_string(value);
                s->out = text ? text : "";
                g_free(text);
                g_object_unref(value);
            }
            s->done = true;
        },
        &state);
    pump_until([&] { return state.done; }, limit);
    return state.out;
}

}  // namespace tv::bench
