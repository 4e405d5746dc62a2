// tessivane-instance: the bundled server the desktop client signs in to,
// chats through and stores media on.
#include <glib-unix.h>
#include <sys/stat.h>

#include <cstdio>
#include <iostream>

#include "instance/instance.hpp"
#include "instance/server/feed_watch.hpp"
#include "instance/server/soup_frontend.hpp"
#include "instance/storage/pg_store.hpp"
#include "instance/storage/sqlite_store.hpp"

namespace {

using namespace tv::instance;

// In seconds, as g_timeout_add_seconds expects: one sweep every ten minutes.
constexpr guint kSweepSeconds = 600;

// Returns the exit code so that callers can write "return die(...)". Bad arguments exit with 2
// instead.
int die(const std::string& text) {
    std::fprintf(stderr, "tessivane-instance: %s\n", text.c_str());
    return 1;
}

tv::Status prepare_data_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return tv::fail("create data folder " + dir.string() + ": " + ec.message());
    ::chmod(dir.c_str(), 0700);
    return {};
}

// The server and the invite command both choose the store here, so a new code lands where the
// server looks for it. The SQLite file lies in the data folder, which must exist by then.
Outcome<std::unique_ptr<Store>> open_store(const Options& o) {
    if (o.database) return open_pg_store(*o.database);
    return open_sqlite_store(o.data_dir / "instance.db");
}

// The key for signed media URLs: the database's when it keeps one for every
// process, else the data folder's own.
tv::Result<UrlSigner> open_signer(Store& store, const Options& o) {
    auto shared = store.url_key();
    if (!shared) return tv::fail(shared.error().message);
    // An empty inner value means the database keeps no key of its own, which is not an error.
    if (*shared) return UrlSigner::with_key(std::move(**shared));
    return UrlSigner::open(o.data_dir / "url-secret");
}

int make_invite(const Options& o) {
    auto store = open_store(o);
    if (!store) return die(store.error().message);
    auto code = random_hex(16);
    if (!code) return die(code.error().text());
    // Only the hash of the hex text is stored, so the printed code cannot be recovered later. It
    // expires after 7 days, 604800000 ms.
    if (auto s = (*store)->add_invite(std::nullopt, token_hash(*code), now_ms() + 7LL * 24 * 3600 * 1000); !s) {
        return die(s.error().message);
    }
    // Printed only once the store has accepted it.
    std::printf("%s\n", code->c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto options = parse_options(args);
    if (!options) {
        std::fprintf(stderr, "tessivane-instance: %s\n%s", options.error().text().c_str(), usage_text());
        return 2;
    }
    // Help and version are answered before anything is created on disk.
    if (options->show_help) {
        std::fputs(usage_text(), stdout);
        return 0;
    }
    if (options->show_version) {
        std::printf("tessivane-instance %s\n", kVersion);
        return 0;
    }
    if (auto s = prepare_data_dir(options->data_dir); !s) return die(s.error().text());
    // Must return before BlobStore::open: without a shared database that call deletes every
    // temporary file, including uploads a running server is still receiving.
    if (options->command == "invite") return make_invite(*options);

    auto store = open_store(*options);
    if (!store) return die(store.error().message);
    auto signer = open_signer(**store, *options);
    if (!signer) return die(signer.error().text());
    // Taken before the store is moved into the instance, after which *store is empty. The feed may
    // be null, and then no FeedWatch is made.
    auto feed = (*store)->open_feed();
    // With a shared database, the files are shared too.
    auto blobs = BlobStore::open(options->data_dir, options->database.has_value());
    if (!blobs) return die(blobs.error().text());
    Instance instance(*options, std::move(*store), std::move(*signer),
                      std::make_unique<BlobStore>(std::move(*blobs)));
    // Cleans up once before serving, as the timer first fires only after a full interval.
    instance.sweep();

    auto frontend = SoupFrontend::start(instance);
    if (!frontend) return die(frontend.error().text());
    std::unique_ptr<FeedWatch> watch;
    if (feed) watch = std::make_unique<FeedWatch>(instance, std::move(feed));
    // The one line a supervisor (or a test) waits for.
    std::printf("tessivane-instance listening on %s\n", (*frontend)->url().c_str());
    // Stdout to a pipe is buffered, so without the flush the waiting process would not see the
    // line.
    std::fflush(stdout);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Runs from the main loop, not inside a signal handler, so ordinary calls are allowed.
    auto quit = [](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGTERM, quit, loop);
    g_unix_signal_add(SIGINT, quit, loop);
    g_timeout_add_seconds(
        kSweepSeconds,
        [](gpointer inst) -> gboolean {
            static_cast<Instance*>(inst)->sweep();
            return G_SOURCE_CONTINUE;
        },
        &instance);
    g_main_loop_run(loop);
    // Both were given the instance, so they go before it is destroyed, the watch first.
    watch.reset();
    frontend->reset();
    g_main_loop_unref(loop);
    return 0;
}
