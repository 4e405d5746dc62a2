#include "host/shell/gtk/gtk_shell.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "common/hex.hpp"
#include "common/random.hpp"
#include "host/shell/gtk/bring_forward.hpp"
#include "host/shell/bridge/bridge_message.hpp"
#include "host/shell/bridge/bridge_script.hpp"
#include "host/shell/gtk/dialogs.hpp"
#include "host/shell/gtk/main_thread.hpp"
#include "host/shell/gtk/scheme_handler.hpp"
#include "host/shell/gtk/web_proxy.hpp"

namespace tv::host::shell {
namespace {

constexpr int kWidth = 1280, kHeight = 800, kMinWidth = 900, kMinHeight = 600;

std::string random_hex(std::size_t n) {
    auto bytes = random_bytes(n);
    if (!bytes) {
        // Without a random source the bridge key would be guessable; better
        // to stop than to run with it.
        g_error("random source unavailable: %s", bytes.error().text().c_str());
    }
    return hex::encode(*bytes);
}

bool has_scheme_prefix(const char* uri, std::initializer_list<const char*> prefixes) {
    for (const char* prefix : prefixes)
        if (g_ascii_strncasecmp(uri, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

// What the web view loads itself: the app and web documents, in the window
// or (for web pages) inside a frame.
bool shown_in_view(const char* uri) {
    return !uri || is_app_uri(uri) || has_scheme_prefix(uri, {"http:", "https:", "about:", "data:", "blob:"});
}

// The only links ever handed to the desktop, whatever asks.
bool may_open_outside(const char* uri) { return uri && has_scheme_prefix(uri, {"http://", "https://", "mailto:"}); }

// Zooming by keyboard and wheel is off: Ctrl with + - = 0 and Ctrl+wheel
// are swallowed before the web view sees them.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
    if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
    switch (event->keyval) {
        case GDK_KEY_plus: case GDK_KEY_minus: case GDK_KEY_equal: case GDK_KEY_0:
        case GDK_KEY_KP_Add: case GDK_KEY_KP_Subtract: case GDK_KEY_KP_0:
            return TRUE;
        default:
            return FALSE;
    }
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) { return (event->state & GDK_CONTROL_MASK) ? TRUE : FALSE; }

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

void reply_text(JSCContext* context, WebKitScriptMessageReply* reply, const std::string& text) {
    GRef<JSCValue> value(jsc_value_new_string(context, text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
}

void default_open_external(const std::string& url) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
        g_warning("cannot open %s: %s", url.c_str(), err ? err->message : "unknown error");
        g_clear_error(&err);
    }
}

}  // namespace

GtkShell::GtkShell(AppPort& app, const PageTree& tree, WindowOptions options)
    : app_(app), options_(std::move(options)), key_(random_hex(16)) {
    if (!options_.open_external) options_.open_external = default_open_external;
    router_ = std::make_unique<AssetRouter>(
        tree, [&app](const std::string& token) { return app.media_file(token); }, [] { return random_hex(12); });

    const std::string data = options_.data_dir.string();
    const std::string cache = (options_.data_dir / "cache").string();
    GRef<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    apply_env_proxy(manager.get());
    context_.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
    register_app_scheme(context_.get(), *router_);

    keeper_ = std::make_unique<WindowKeeper>(options_.memory_file);
    scheme_ = std::make_unique<ColorScheme>();
    content_.reset(webkit_user_content_manager_new());
    install_bridge();
    build_window();
}

GtkShell::~GtkShell() {
    end_dialog_waits();
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void GtkShell::install_bridge() {
    const auto method_names = app_.method_names();
    const std::vector<std::string_view> names(method_names.begin(), method_names.end());
    // Only the app's own index document, at the top level, gets the bridge;
    // frames and foreign documents never do. The channel (with the key)
    // lives in a script world of its own, where no page script can reach it.
    const std::string only_app = std::string("if (location.protocol + '//' + location.host === '") + kAppOrigin +
                                 "' && (location.pathname.endsWith('/') || location.pathname.endsWith('/index.html'))) ";
    const std::string channel = only_app + bridge_channel_script(key_);
    const std::string page = only_app + bridge_page_script(names);
    using Script = GRef<WebKitUserScript, webkit_user_script_unref>;
    const Script scripts[] = {
        Script(webkit_user_script_new_for_world(channel.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr)),
        Script(webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)),
    };
    for (const auto& script : scripts) webkit_user_content_manager_add_script(content_.get(), script.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), kBridgeHandler, kBridgeWorld);
    g_signal_connect(content_.get(), (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                     G_CALLBACK(on_script_message), this);
}

void GtkShell::build_window() {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                         content_.get(), nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // No pop-up opens without a click; a clicked one is judged below as a
    // new-window decision, and no second web view is ever made.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    const GdkRGBA background{48 / 255.0, 48 / 255.0, 48 / 255.0, 1 / 255.0};
    webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr;
                     }),
                     nullptr);
    g_signal_connect(view_, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    g_signal_connect(view_, "scroll-event", G_CALLBACK(on_scroll), nullptr);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, "Tessivane");
    gtk_widget_set_name(GTK_WIDGET(window_), ColorScheme::kWindowName);
    gtk_window_set_default_size(window_, kWidth, kHeight);
    GdkGeometry hints{};
    hints.min_width = kMinWidth;
    hints.min_height = kMinHeight;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window_, TRUE);
    gtk_window_set_decorated(window_, TRUE);
    keeper_->attach(window_, kMinWidth, kMinHeight);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* shell = static_cast<GtkShell*>(self);
                         shell->keeper_->window_gone();
                         shell->window_ = nullptr;
                         shell->view_ = nullptr;
                         shell->end_dialog_waits();
                         if (gtk_main_level() > 0) gtk_main_quit();
                     }),
                     this);
    gtk_widget_show_all(GTK_WIDGET(window_));
    webkit_web_view_load_uri(view_, (std::string(kAppOrigin) + options_.start_path).c_str());
}

gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    shell->handle_message(text ? text : "", jsc_value_get_context(value), reply);
    g_free(text);
    return TRUE;
}

void GtkShell::handle_message(const std::string& text, JSCContext* context, WebKitScriptMessageReply* reply) {
    auto message = decode_bridge_message(text, key_);
    if (message && !is_app_uri(view_ ? webkit_web_view_get_uri(view_) : nullptr))
        message = fail("bridge: call refused");
    if (!message) {
        reply_text(context, reply, encode_reply(fail(message.error())));
        return;
    }
    if (message->kind == BridgeMessage::Kind::Runtime) {
        run_runtime_op(message->name, message->args);
        reply_text(context, reply, encode_reply(nlohmann::json(nullptr)));
        return;
    }
    if (!calls_->enter()) {
        reply_text(context, reply, encode_reply(fail("bridge: shutting down")));
        return;
    }
    // Each call on a thread of its own; the reply goes back on the main loop.
    // The references travel with the call and are dropped on the main loop.
    using Reply = GRef<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
    auto refs = std::make_shared<std::pair<GRef<JSCContext>, Reply>>(
        GRef<JSCContext>(JSC_CONTEXT(g_object_ref(context))), Reply(webkit_script_message_reply_ref(reply)));
    std::thread([&app = app_, calls = calls_, m = std::move(*message), refs = std::move(refs)]() mutable {
        auto outcome = app.call(m.name, m.args);
        calls->leave();
        post_to_main([refs = std::move(refs), text = encode_reply(outcome)] {
            reply_text(refs->first.get(), refs->second.get(), text);
        });
    }).detach();
}

void GtkShell::run_runtime_op(const std::string& name, const nlohmann::json& args) {
    if (args.size() != 1 || !args[0].is_string()) return;
    const auto& value = args[0].get_ref<const std::string&>();
    if (name == "BrowserOpenURL") {
        if (may_open_outside(value.c_str())) options_.open_external(value);
    } else if (name == "WindowSetTitle") {
        if (window_) gtk_window_set_title(window_, value.c_str());
    } else if (name == "WindowSetTheme") {
        scheme_->choose(value);
    }
}

// Navigation decisions come for every frame and do not say which, so they
// never send anything out on their own: a document of another origin in a
// frame must not be able to start a desktop handler. What leaves the window:
// a web link replacing the app's own document (only the top document can do
// that: the page's frames may not navigate the top), a link the user clicked
// that opens a new window or mail, and the page's open-external; each only
// for http, https and mailto.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    auto ignore_and_send_out_if = [&](const char* uri, bool allowed) {
        webkit_policy_decision_ignore(decision);
        if (allowed && may_open_outside(uri)) shell->options_.open_external(uri);
        return TRUE;
    };
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            return ignore_and_send_out_if(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)),
                                          webkit_navigation_action_is_user_gesture(action));
        }
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // Web links load where they were asked for (a frame's own pages
            // stay in the frame); one that would replace the app's document
            // is judged by its response below.
            if (shown_in_view(uri)) return FALSE;
            const bool clicked = webkit_navigation_action_is_user_gesture(action) &&
                                 webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
            return ignore_and_send_out_if(uri, clicked);
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            if (webkit_response_policy_decision_is_main_frame_main_resource(response) && !is_app_uri(uri))
                return ignore_and_send_out_if(uri, true);
            return FALSE;
        }
        default:
            return FALSE;
    }
}

void GtkShell::restore_and_show() {
    post_to_main([this] {
        if (window_) bring_forward(window_);
    });
}

void GtkShell::emit(const std::string& event, const nlohmann::json& args) {
    auto list = args.is_array() ? args : nlohmann::json::array({args});
    post_to_main([this, script = emit_script(event, list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))] {
        if (view_) webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

// The asking thread waits here for a dialog's answer, which comes on the
// main loop; the window closing ends every wait with the dismissed answer.
struct GtkShell::DialogWait {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> answer;
    std::string dismissed;

    void give(std::string a) {
        {
            std::lock_guard lock(mutex);
            if (answer) return;
            answer = std::move(a);
        }
        changed.notify_all();
    }
};

Result<std::string> GtkShell::ask(std::function<void(GtkWindow*, DialogDone)> show, std::string dismissed) {
    // The main loop cannot wait for an answer that only the main loop can give.
    if (g_main_context_is_owner(g_main_context_default())) return fail("dialogs: cannot wait on the main thread");
    auto wait = std::make_shared<DialogWait>();
    wait->dismissed = dismissed;
    {
        std::lock_guard lock(dialogs_mutex_);
        if (closed_) return dismissed;
        waits_.push_back(wait);
    }
    post_to_main([this, wait, show = std::move(show), dismissed] {
        if (!window_) return wait->give(dismissed);
        show(window_, [wait](std::string a) { wait->give(std::move(a)); });
    });
    std::string answer;
    {
        std::unique_lock lock(wait->mutex);
        wait->changed.wait(lock, [&] { return wait->answer.has_value(); });
        answer = std::move(*wait->answer);
    }
    std::lock_guard lock(dialogs_mutex_);
    std::erase(waits_, wait);
    return answer;
}

void GtkShell::end_dialog_waits() {
    std::vector<std::shared_ptr<DialogWait>> waits;
    {
        std::lock_guard lock(dialogs_mutex_);
        closed_ = true;
        waits = waits_;
    }
    // A wait whose dialog is still up gets its dismissed answer from the
    // dialog's destruction; one whose dialog never got shown ends here.
    for (auto& w : waits) w->give(w->dismissed);
}

Result<std::string> GtkShell::message_dialog(const MessageDialog& d) {
    return ask([d](GtkWindow* parent, DialogDone done) { show_message_dialog(parent, d, std::move(done)); },
               d.cancel_button);
}
Result<std::string> GtkShell::open_file_dialog(const OpenFileDialog& d) {
    return ask([d](GtkWindow* parent, DialogDone done) { show_open_file_dialog(parent, d, std::move(done)); }, "");
}
// Saving without a folder of its own starts where the last save went, else
// in the Downloads folder (not the folder the program was started from).
Result<std::string> GtkShell::save_file_dialog(const SaveFileDialog& d) {
    return ask([this, dialog = d](GtkWindow* parent, DialogDone done) mutable {
        if (dialog.default_directory.empty()) dialog.default_directory = keeper_->start_folder();
        show_save_file_dialog(parent, dialog, remembering(std::move(done), false));
    }, "");
}
Result<std::string> GtkShell::folder_dialog(const FolderDialog& d) {
    return ask([this, dialog = d](GtkWindow* parent, DialogDone done) mutable {
        if (dialog.default_directory.empty()) dialog.default_directory = keeper_->start_folder();
        show_folder_dialog(parent, dialog, remembering(std::move(done), true));
    }, "");
}

DialogDone GtkShell::remembering(DialogDone done, bool answer_is_folder) {
    return [this, done = std::move(done), answer_is_folder](std::string answer) {
        if (!answer.empty()) {
            const std::filesystem::path chosen(answer);
            keeper_->saved_into(answer_is_folder ? chosen : chosen.parent_path());
        }
        done(std::move(answer));
    };
}

void GtkShell::open_in_browser(const std::string& url) {
    post_to_main([this, url] { options_.open_external(url); });
}

void GtkShell::quit() {
    post_to_main([this] {
        if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
    });
}

Status GtkShell::init_notifications() {
    return run_on_main([&]() -> Status {
        if (notifier_) return {};
        auto n = Notifier::create(responses_);
        if (!n) return fail(n.error());
        notifier_ = std::move(*n);
        return {};
    });
}

// The desktop asks nobody: a notification server shows what it is sent.
Result<bool> GtkShell::request_notification_authorization() { return true; }

Status GtkShell::send_notification(const Notification& n) {
    return run_on_main([&]() -> Status {
        if (!notifier_) return fail("notify: not initialised");
        return notifier_->show(n);
    });
}

void GtkShell::on_notification_response(NotificationResponseHandler handler) { responses_->set(std::move(handler)); }

}  // namespace tv::host::shell
