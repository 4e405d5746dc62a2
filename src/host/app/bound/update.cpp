// Self-update for the page: is a newer release on offer, and install it.
#include "host/app/bind.hpp"
#include "host/app/bound/features.hpp"
#include "host/features/update/update_service.hpp"

namespace tv::host::features {

std::vector<BoundMethod> update_methods() {
    return {
        bound("UpdateCheck", &App::updates, &update::UpdateService::UpdateCheck),
        // On success the application quits right after answering.
        bound("UpdateApply", &App::updates, &update::UpdateService::UpdateApply),
    };
}

}  // namespace tv::host::features
