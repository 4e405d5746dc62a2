// Desktop notifications for the page.
#include "host/app/bind.hpp"
#include "host/app/bound/features.hpp"
#include "host/features/notify/notify_service.hpp"

namespace tv::host::features {

std::vector<BoundMethod> notify_methods() {
    return {
        bound("Notify", &App::notifications, &notify::NotifyService::Notify),
    };
}

}  // namespace tv::host::features
