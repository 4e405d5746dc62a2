// The native dialogs, asked for from another thread as the application does,
// answered the way a person would: the file is picked in the real chooser
// and its button pressed, or the dialog is dismissed with Escape.
#include <gtest/gtest.h>

#include <fstream>

#include <gtk/gtk.h>

#include "window_fixture.hpp"

namespace tv::host::shell {
namespace {

using testing::pump_until;
using testing::Window;

GtkDialog* visible_dialog(const std::string& title) {
    GtkDialog* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* it = all; it && !found; it = it->next) {
        if (!GTK_IS_DIALOG(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
        const char* t = gtk_window_get_title(GTK_WINDOW(it->data));
        if (t && title == t) found = GTK_DIALOG(it->data);
    }
    g_list_free(all);
    return found;
}

// What the "user" does once the dialog is up; true when done. Runs on the
// main loop, which the dialog shares with the page (it runs no loop of its own).
using Act = std::function<bool(GtkDialog*)>;

// Picks `path` in a file chooser, waits until the chooser has it selected
// (folders load in the background), then presses the accepting button. The
// pick is made again every second while it has not taken: a folder's
// listing that finishes loading after it can clear the selection.
Act pick(std::filesystem::path path, bool set_it = true) {
    auto tries = std::make_shared<int>(0);
    return [path, set_it, tries](GtkDialog* d) {
        auto* chooser = GTK_FILE_CHOOSER(d);
        if (set_it && (*tries)++ % 20 == 0) gtk_file_chooser_set_filename(chooser, path.c_str());
        char* now = gtk_file_chooser_get_filename(chooser);
        bool ready = now && path == now;
        g_free(now);
        if (!ready) return false;
        gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(d, GTK_RESPONSE_ACCEPT)));
        return true;
    };
}

// Escape, delivered as a key event to the dialog, which routes it like one
// from the keyboard (focus widget, then the dialog's own key bindings).
Act press_escape() {
    return [](GtkDialog* d) {
        GtkWidget* w = GTK_WIDGET(d);
        GdkWindow* window = gtk_widget_get_window(w);
        if (!window) return false;
        GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
        event->key.window = GDK_WINDOW(g_object_ref(window));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = GDK_KEY_Escape;
        GdkKeymapKey* keys = nullptr;
        gint n = 0;
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(w)), GDK_KEY_Escape,
                                              &keys, &n) && n > 0)
            event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        g_free(keys);
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(w))));
        gtk_widget_event(w, event);
        gdk_event_free(event);
        return true;
    };
}

// The message dialog's buttons answer with their place in the list.
Act click_button(std::string label) {
    return [label](GtkDialog* d) {
        for (int i = 0; GtkWidget* b = gtk_dialog_get_widget_for_response(d, i); ++i) {
            if (GTK_IS_BUTTON(b) && label == gtk_button_get_label(GTK_BUTTON(b))) {
                gtk_button_clicked(GTK_BUTTON(b));
                return true;
            }
        }
        return false;
    };
}

struct Answerer {
    std::string title;
    Act act;
    bool done = false;
    int ticks = 0;
    bool gave_up = false;
};

// Asks from a thread of its own (as the application's bound calls do) and
// answers on the main loop; gives the dialog's result.
Result<std::string> ask_and_answer(const std::function<Result<std::string>()>& ask, const std::string& title, Act act) {
    Answerer answerer{title, std::move(act)};
    guint source = g_timeout_add(50, [](gpointer p) -> gboolean {
        auto* a = static_cast<Answerer*>(p);
        GtkDialog* d = visible_dialog(a->title);
        if (d && a->act(d)) a->done = true;
        // A dialog that never takes the answer is closed here so that the
        // test fails instead of hanging.
        if (!a->done && ++a->ticks > 1200) {
            if (d) gtk_dialog_response(d, GTK_RESPONSE_CANCEL);
            a->gave_up = a->done = true;
        }
        return a->done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    }, &answerer);
    std::atomic<bool> returned{false};
    Result<std::string> result = std::string("<no answer>");
    std::thread asker([&] {
        result = ask();
        returned = true;
    });
    pump_until([&] { return returned.load(); });
    asker.join();
    if (!answerer.done) g_source_remove(source);
    if (answerer.gave_up) return fail("the dialog did not take the answer");
    return result;
}

TEST_F(Window, DialogsGiveThePickedPathOrLabelAndEmptyWhenDismissed) {
    const auto dir = data_dir / "picks";
    std::filesystem::create_directories(dir / "album");
    std::ofstream(dir / "photo.png") << "png";

    const struct {
        const char* name;
        std::function<Result<std::string>()> ask;
        std::string title;
        Act act;
        std::string want;
    } cases[] = {
        {"open: a file picked",
         [&] { return shell->open_file_dialog({"Choose a picture", {{"Images", "*.png;*.jpg"}}}); }, "Choose a picture",
         pick(dir / "photo.png"), (dir / "photo.png").string()},
        {"open: dismissed",
         [&] { return shell->open_file_dialog({"Choose a file", {}}); }, "Choose a file", press_escape(), ""},
        {"save: the suggested name in the suggested folder",
         [&] { return shell->save_file_dialog({"Save attachment", dir.string(), "notes.txt", true}); },
         "Save attachment", pick(dir / "notes.txt", false), (dir / "notes.txt").string()},
        {"save: dismissed",
         [&] { return shell->save_file_dialog({"Save as", dir.string(), "x.txt", true}); }, "Save as", press_escape(),
         ""},
        {"folder: a folder picked",
         [&] { return shell->folder_dialog({"Choose a folder", dir.string()}); }, "Choose a folder",
         pick(dir / "album"), (dir / "album").string()},
        {"message: a button",
         [&] { return shell->message_dialog({DialogKind::Warning, "Delete?", "Delete the chat?", {"Keep", "Delete"}, "Keep", "Keep"}); },
         "Delete?", click_button("Delete"), "Delete"},
        {"message: dismissed gives the cancel button",
         [&] { return shell->message_dialog({DialogKind::Question, "Leave?", "Leave the group?", {"Stay", "Leave"}, "Leave", "Stay"}); },
         "Leave?", press_escape(), "Stay"},
    };
    for (const auto& c : cases) {
        auto got = ask_and_answer(c.ask, c.title, c.act);
        ASSERT_TRUE(got) << c.name << ": " << got.error().text();
        EXPECT_EQ(*got, c.want) << c.name;
        EXPECT_EQ(visible_dialog(c.title), nullptr) << c.name << ": the dialog is gone";
    }
    // Nothing was written by the save dialog itself.
    EXPECT_FALSE(std::filesystem::exists(dir / "notes.txt"));
}

// Notes the folder a file chooser starts in, then does `then`.
Act noting_start(std::string& seen, Act then) {
    return [&seen, then](GtkDialog* d) {
        // The chooser names its folder once it has started loading it.
        if (seen.empty()) {
            char* f = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(d));
            if (!f) return false;
            seen = f;
            g_free(f);
        }
        return then(d);
    };
}

// Saving without a folder of its own (an attachment, a download) starts in
// the Downloads folder, then where the last save went, also in the next run
// of the same profile; never in the folder the program was started from.
TEST_F(Window, SaveDialogsStartInDownloadsThenWhereTheLastSaveWent) {
    const auto downloads = data_dir / "Downloads here";
    const auto trip = data_dir / "Pictures" / "trip";
    const auto album = data_dir / "album";
    for (const auto& d : {downloads, trip, album}) std::filesystem::create_directories(d);
    std::ofstream(data_dir / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
    g_reload_user_special_dirs_cache();
    const auto memory = data_dir / "profile-a" / "window.json";

    auto save = [](GtkShell& s) { return [&s] { return s.save_file_dialog({"Save", "", "photo.jpg", true}); }; };
    auto folder = [](GtkShell& s) { return [&s] { return s.folder_dialog({"Save 2 files to", ""}); }; };
    std::string seen;
    {
        GtkShell a(port, tree, WindowOptions{data_dir / "webview-a", "/", {}, memory});
        const struct {
            const char* name;
            std::function<Result<std::string>()> ask;
            const char* title;
            std::filesystem::path starts_in;
            std::filesystem::path pick;
        } steps[] = {
            {"first save: Downloads", save(a), "Save", downloads, trip / "photo.jpg"},
            {"next save: where the last went", save(a), "Save", trip, trip / "photo.jpg"},
            {"a folder for several files: there too", folder(a), "Save 2 files to", trip, album},
            {"then the folder chosen last", save(a), "Save", album, ""},
        };
        for (const auto& s : steps) {
            seen.clear();
            auto got = ask_and_answer(s.ask, s.title, noting_start(seen, s.pick.empty() ? press_escape() : pick(s.pick)));
            ASSERT_TRUE(got) << s.name << ": " << got.error().text();
            EXPECT_EQ(seen, s.starts_in.string()) << s.name;
            EXPECT_EQ(*got, s.pick.string()) << s.name;
        }
    }
    // The next run of the profile remembers; another profile starts afresh.
    GtkShell again(port, tree, WindowOptions{data_dir / "webview-a", "/", {}, memory});
    seen.clear();
    ASSERT_TRUE(ask_and_answer(save(again), "Save", noting_start(seen, press_escape())));
    EXPECT_EQ(seen, album.string()) << "the same profile, next run";
    GtkShell other(port, tree, WindowOptions{data_dir / "webview-b", "/", {}, data_dir / "profile-b" / "window.json"});
    seen.clear();
    ASSERT_TRUE(ask_and_answer(save(other), "Save", noting_start(seen, press_escape())));
    EXPECT_EQ(seen, downloads.string()) << "another profile";
    // A folder the caller names is kept.
    seen.clear();
    ASSERT_TRUE(ask_and_answer([&] { return other.save_file_dialog({"Save", trip.string(), "x.txt", true}); }, "Save",
                               noting_start(seen, press_escape())));
    EXPECT_EQ(seen, trip.string()) << "a folder of the caller's";
}

}  // namespace
}  // namespace tv::host::shell
