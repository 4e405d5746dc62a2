#pragma once
// Hands the changes other processes made (the store's change feed) to this
// process's live connections, from the main loop. While the feed is
// disconnected it tries again every second; once back, every socket reads
// again from its cursor.
#include <glib.h>

#include <memory>

#include "instance/instance.hpp"

namespace tv::instance {

class FeedWatch {
public:
    FeedWatch(Instance& instance, std::unique_ptr<ChangeFeed> feed);
    ~FeedWatch();
    FeedWatch(const FeedWatch&) = delete;
    FeedWatch& operator=(const FeedWatch&) = delete;

private:
    void arm();
    void drain();
    static gboolean on_ready(gint fd, GIOCondition condition, gpointer self);
    static gboolean on_retry(gpointer self);

    Instance& instance_;
    std::unique_ptr<ChangeFeed> feed_;
    int watched_fd_ = -1;
    guint fd_source_ = 0;
    guint retry_source_ = 0;
};

}  // namespace tv::instance
