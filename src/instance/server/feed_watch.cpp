/*
 * Applies the store's change feed to the instance from the main loop. Either a watch on the feed's
 * descriptor or a retry timer is installed, and arm() picks between them. Both callbacks drain the
 * feed first and look at its descriptor afterwards, because taking changes is also what reconnects
 * a broken feed.
 */
#include "instance/server/feed_watch.hpp"

#include <glib-unix.h>

#include "common/log.hpp"

namespace tv::instance {
namespace {
constexpr guint kRetrySeconds = 1;
}

FeedWatch::FeedWatch(Instance& instance, std::unique_ptr<ChangeFeed> feed)
    : instance_(instance), feed_(std::move(feed)) {
    arm();
}

FeedWatch::~FeedWatch() {
    if (fd_source_ != 0) g_source_remove(fd_source_);
    if (retry_source_ != 0) g_source_remove(retry_source_);
}

// A source callback clears its own id before it calls this, as it then ends by returning
// G_SOURCE_REMOVE; a kept id would make the destructor remove a source that is gone.
void FeedWatch::arm() {
    watched_fd_ = feed_->fd();
    if (watched_fd_ >= 0) {
        fd_source_ = g_unix_fd_add(watched_fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_ready, this);
    } else if (retry_source_ == 0) {
        log_line("instance: change feed disconnected; trying again");
        retry_source_ = g_timeout_add_seconds(kRetrySeconds, on_retry, this);
    }
}

void FeedWatch::drain() {
    Effects effects = feed_->take();
    if (effects.catch_up || !effects.devices_with_new_entries.empty() || !effects.ended_sessions.empty() ||
        !effects.removed_devices.empty() || !effects.sockets_elsewhere.empty()) {
        instance_.apply(effects);
    }
}

gboolean FeedWatch::on_ready(gint, GIOCondition, gpointer self) {
    auto* w = static_cast<FeedWatch*>(self);
    w->drain();
    if (w->feed_->fd() == w->watched_fd_ && w->watched_fd_ >= 0) return G_SOURCE_CONTINUE;
    w->fd_source_ = 0;
    w->arm();
    return G_SOURCE_REMOVE;
}

gboolean FeedWatch::on_retry(gpointer self) {
    auto* w = static_cast<FeedWatch*>(self);
    w->drain();  // connects again; on success, asks every socket to catch up
    if (w->feed_->fd() < 0) return G_SOURCE_CONTINUE;
    w->retry_source_ = 0;
    w->arm();
    return G_SOURCE_REMOVE;
}

}  // namespace tv::instance
