/*
 * Combines the page's choice, the settings portal, GNOME's setting and the theme's own value into
 * one dark flag, then sets GTK's dark preference and the main window's background from it. Each
 * source only stores its answer in a field; apply() recomputes the result from all of them. The
 * constructor applies what it can read at once, and the portal's answer comes later through
 * portal_said(), which applies again. Callbacks hold a bare pointer to the object, so the
 * destructor has to cut them off.
 */
#include "host/shell/gtk/color_scheme.hpp"

#include <string>

namespace tv::host::shell {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";

// The portal's and GNOME's answers: dark, light, or no preference.
std::optional<bool> from_portal_value(GVariant* value) {
    // An own reference lets the loop release each layer while the caller's value stays valid. A
    // variant holding a variant holding uint32 1 takes two passes and gives dark.
    GVariant* v = g_variant_ref(value);
    // Read wraps the value in one variant more than the signal does.
    while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    std::optional<bool> dark;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
        const guint32 n = g_variant_get_uint32(v);
        // Any other number, or a value that is not a uint32, stays nullopt, so apply() falls
        // through to the next source.
        if (n == 1) dark = true;
        if (n == 2) dark = false;
    }
    g_variant_unref(v);
    return dark;
}

std::optional<bool> from_gnome_value(const char* nick) {
    // A std::string must not be built from a null pointer, so null becomes empty and counts as no
    // preference.
    const std::string s = nick ? nick : "";
    if (s == "prefer-dark") return true;
    if (s == "prefer-light") return false;
    return std::nullopt;
}

}  // namespace

ColorScheme::ColorScheme() {
    // Added to the screen once; apply() later only replaces the rules inside it.
    window_background_.reset(gtk_css_provider_new());
    if (GdkScreen* screen = gdk_screen_get_default())
        gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(window_background_.get()),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (GtkSettings* settings = gtk_settings_get_default()) {
        gboolean dark = FALSE;
        // Must be read before the first apply(), which overwrites this same property; afterwards
        // the theme's own wish could not be told from ours.
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        theme_dark_ = dark;
    }
    read_gnome();
    // Only sends the question, so the apply() below works from GNOME's value or the theme's until
    // the portal answers.
    read_portal();
    apply();
}

ColorScheme::~ColorScheme() {
    if (GdkScreen* screen = gdk_screen_get_default())
        gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(window_background_.get()));
    // A Read still pending then finishes with an error, and its callback returns before it touches
    // the destroyed object.
    if (cancel_) g_cancellable_cancel(cancel_.get());
    if (portal_subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), portal_subscription_);
    if (gnome_) g_signal_handlers_disconnect_by_data(gnome_.get(), this);
}

// The choice is kept, so a portal change that arrives later runs apply() again but cannot override
// Light or Dark.
void ColorScheme::choose(Choice choice) {
    choice_ = choice;
    apply();
}

void ColorScheme::choose(const std::string& name) {
    if (name == "light") choose(Choice::Light);
    if (name == "dark") choose(Choice::Dark);
    if (name == "system") choose(Choice::System);
}

// The first source with an answer wins: the page's choice, the portal, GNOME, then the theme. With
// System chosen, no portal preference, GNOME dark and a light theme, the result is dark and the
// background #111318; choosing Light turns the same state to #f5f6f8.
void ColorScheme::apply() {
    bool dark = theme_dark_;
    if (choice_ == Choice::Dark) {
        dark = true;
    } else if (choice_ == Choice::Light) {
        dark = false;
    } else if (portal_dark_) {
        dark = *portal_dark_;
    } else if (gnome_dark_) {
        dark = *gnome_dark_;
    }
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    // The page's background in each theme (its --bg).
    const std::string css = std::string("#") + kWindowName + " { background-color: " + (dark ? "#111318" : "#f5f6f8") + "; }";
    // Loading replaces the provider's earlier rule; -1 means the text is NUL-terminated.
    gtk_css_provider_load_from_data(window_background_.get(), css.c_str(), -1, nullptr);
}

// GNOME's setting, where its schema is installed (a desktop without the
// portal still has it).
void ColorScheme::read_gnome() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return;
    // g_settings_new aborts the process when the schema is not installed, and reading a key the
    // schema lacks is fatal too, so both are checked first.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (!schema) return;
    const bool has_key = g_settings_schema_has_key(schema, "color-scheme");
    g_settings_schema_unref(schema);
    if (!has_key) return;
    gnome_.reset(g_settings_new("org.gnome.desktop.interface"));
    auto read = [](ColorScheme* self) {
        char* nick = g_settings_get_string(self->gnome_.get(), "color-scheme");
        self->gnome_dark_ = from_gnome_value(nick);
        g_free(nick);
    };
    read(this);
    g_signal_connect(gnome_.get(), "changed::color-scheme", G_CALLBACK(+[](GSettings*, const char*, gpointer self) {
                         auto* scheme = static_cast<ColorScheme*>(self);
                         char* nick = g_settings_get_string(scheme->gnome_.get(), "color-scheme");
                         scheme->gnome_dark_ = from_gnome_value(nick);
                         g_free(nick);
                         scheme->apply();
                     }),
                     this);
}

// The settings portal, asked without waiting: its answer and its later
// changes arrive on the main loop.
void ColorScheme::read_portal() {
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    // Without a session bus portal_dark_ stays nullopt and the destructor finds nothing to cancel
    // or unsubscribe.
    if (!bus_) return;
    cancel_.reset(g_cancellable_new());
    // Subscribed before the Read is sent, so a change between the two is not missed. The
    // kAppearance filter matches the signal's first argument, which is why on_portal_signal()
    // checks only the key.
    portal_subscription_ = g_dbus_connection_signal_subscribe(bus_.get(), kPortal, kSettings, "SettingChanged", kPortalPath,
                                                              kAppearance, G_DBUS_SIGNAL_FLAGS_NONE, on_portal_signal, this,
                                                              nullptr);
    // NO_AUTO_START keeps this from launching a portal that is not running. An error, or no answer
    // within 5000 ms, leaves portal_dark_ as it was. The "(v)" type guarantees that a successful
    // reply has the child read below.
    g_dbus_connection_call(
        bus_.get(), kPortal, kPortalPath, kSettings, "Read", g_variant_new("(ss)", kAppearance, "color-scheme"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, cancel_.get(),
        +[](GObject* source, GAsyncResult* result, gpointer self) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            // Cancelled: the ColorScheme is gone.
            if (!reply) {
                g_clear_error(&error);
                return;
            }
            GVariant* value = g_variant_get_child_value(reply, 0);
            static_cast<ColorScheme*>(self)->portal_said(value);
            g_variant_unref(value);
            g_variant_unref(reply);
        },
        this);
}

void ColorScheme::portal_said(GVariant* value) {
    // Stores nullopt as well, so a portal that goes back to no preference hands the decision to
    // GNOME or the theme.
    portal_dark_ = from_portal_value(value);
    apply();
}

void ColorScheme::on_portal_signal(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                                   gpointer self) {
    const char* ns = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    // The & in the format borrows both strings from params, so they must not be freed; value is a
    // new reference and is released below whichever key came.
    g_variant_get(params, "(&s&sv)", &ns, &key, &value);
    if (key && std::string(key) == "color-scheme") static_cast<ColorScheme*>(self)->portal_said(value);
    g_variant_unref(value);
}

}  // namespace tv::host::shell
