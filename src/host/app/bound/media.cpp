// Encrypted media: pick and upload, fetch and decrypt, save.
#include "host/app/bind.hpp"
#include "host/app/bound/features.hpp"
#include "host/features/media/media_service.hpp"

namespace tv::host::bind_detail {

// SaveDownloads takes a list of {url, name} records.
template <>
struct Decode<media::SaveDownloadEntry> {
    static Result<media::SaveDownloadEntry> from(const nlohmann::json& j) { return media::save_download_entry_from(j); }
};

}  // namespace tv::host::bind_detail

namespace tv::host::features {

std::vector<BoundMethod> media_methods() {
    using media::MediaService;
    return {
        bound("PickAndEncryptMedia", &App::media, &MediaService::PickAndEncryptMedia),
        bound("EncryptMediaData", &App::media, &MediaService::EncryptMediaData),
        bound("FetchAndDecryptMedia", &App::media, &MediaService::FetchAndDecryptMedia),
        bound("SaveMedia", &App::media, &MediaService::SaveMedia),
        bound("SaveDownloads", &App::media, &MediaService::SaveDownloads),
    };
}

}  // namespace tv::host::features
