/*
 * Sets up the media folder with its token registry, and later purges through that registry.
 */
#include "host/media/media_service.hpp"

#include "host/media/temp_dir.hpp"

namespace tv::host::media {

Status MediaService::prepare() {
    TV_TRY(folder, temp_dir());
    // Swept before publishing, so files made through the new registry cannot fall to this sweep.
    sweep_stale(*folder);
    dir_.store(std::make_shared<const std::filesystem::path>(*folder), std::memory_order_release);
    registry_.store(std::make_shared<Registry>(*folder), std::memory_order_release);
    return {};
}

void MediaService::purge() {
    // The local shared pointer keeps the registry alive during the purge.
    if (auto reg = registry()) reg->purge_all();
}

}  // namespace tv::host::media
