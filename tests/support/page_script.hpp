#pragma once
// Talking to the page in a real window from tests and test hosts: run the
// GTK loop until something holds (with a limit, so a broken window fails the
// test rather than hanging it) and run a piece of script in the page for its
// result as text ("<js error: ...>" when it threw).
#include <glib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace tv::test {

// Runs the GTK loop until `done` holds; false when it never does within `limit`.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(90)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs `body` as an async function in the page; `then` gets its result as
// text on the main loop.
inline void run_js_async(WebKitWebView* view, const std::string& body, std::function<void(std::string)> then) {
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* done = static_cast<std::function<void(std::string)>*>(data);
            GError* err = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
            std::string out;
            if (!value) {
                out = std::string("<js error: ") + (err ? err->message : "?") + ">";
                g_clear_error(&err);
            } else {
                char* text = jsc_value_to_string(value);
                out = text ? text : "";
                g_free(text);
                g_object_unref(value);
            }
            (*done)(std::move(out));
            delete done;
        },
        new std::function<void(std::string)>(std::move(then)));
}

// Runs `body` and waits for its result; "<timed out>" after `limit`.
inline std::string run_js(WebKitWebView* view, const std::string& body,
                          std::chrono::milliseconds limit = std::chrono::seconds(90)) {
    // Shared with the callback, which may come after a timed-out wait.
    auto state = std::make_shared<std::pair<bool, std::string>>(false, "");
    run_js_async(view, body, [state](std::string out) {
        state->second = std::move(out);
        state->first = true;
    });
    if (!pump_until([&] { return state->first; }, limit)) return "<timed out>";
    return state->second;
}

}  // namespace tv::test
