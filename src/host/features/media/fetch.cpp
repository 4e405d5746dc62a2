// FetchAndDecryptMedia: a received attachment, downloaded and decrypted into
// the media folder once per run, shown to the page through its token.
#include <unistd.h>

#include <system_error>

#include "common/base64.hpp"
#include "host/features/media/media_service.hpp"
#include "host/features/media/temp_dir.hpp"
#include "host/base/agent_runner/agent_link.hpp"
#include "host/base/agent_runner/ops.hpp"

namespace fs = std::filesystem;

namespace tv::host::media {
namespace {

// A media id as one path segment: ids are plain hex, but one that came
// from a message must not reach another path of the instance (or add a
// query) while carrying the user's token.
std::string path_segment(std::string_view id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : id) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '~' || (c == '.' && id != "." && id != "..");
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

void remove_file(const fs::path& path) { ::unlink(path.c_str()); }

}  // namespace

Status MediaService::download_ciphertext(const std::string& url, const std::string& media_id,
                                         const fs::path& destination) const {
    const auto options = download_options();
    // A signed URL needs no token; when it has expired (or is absent) the
    // instance serves the same bytes by id to a signed-in user.
    if (!url.empty() && media_pipeline::download_to(url, "", destination, options)) return {};
    TV_TRY(base, base_url());
    TV_TRY(token, auth_token());
    const std::string by_id = *base + "/api/media/" + path_segment(media_id);
    if (auto st = media_pipeline::download_to(by_id, *token, destination, options); !st) {
        return fail(Error::prefixed("media: download: ", std::move(st.error())));
    }
    return {};
}

Result<DecryptedMediaResult> MediaService::FetchAndDecryptMedia(const std::string& url, const std::string& media_id,
                                                                const std::string& key, const std::string& name) {
    auto registry = this->registry();
    if (!registry) return fail(kNoTempDir);
    if (media_id.empty()) return fail("media: mediaId required");

    // Decrypted once per run: later calls are answered from the folder.
    if (auto hit = registry->lookup_media(media_id)) {
        std::error_code ec;
        const auto size = fs::file_size(hit->path, ec);
        if (!ec) return DecryptedMediaResult{hit->token, static_cast<std::int64_t>(size)};
    }

    auto runtime = agent_.runtime();
    if (!runtime) return fail("media: sidecar unavailable: " + runtime.error().text());
    auto key_bytes = base64::decode_ignoring_newlines(key);
    if (!key_bytes) return fail(Error::prefixed("media: invalid key: ", std::move(key_bytes.error())));

    TV_TRY(dl_name, random_filename("dl", ""));
    const fs::path downloaded = registry->dir() / *dl_name;
    // The ciphertext is of no use once this call returns, whether the
    // download, the decryption or nothing failed.
    struct Remove {
        const fs::path& path;
        ~Remove() { remove_file(path); }
    } remove_downloaded{downloaded};
    TV_TRY_STATUS(download_ciphertext(url, media_id, downloaded));

    TV_TRY(plain_name, random_filename("media", extension_of(name)));
    const fs::path plaintext = registry->dir() / *plain_name;
    auto opened =
        agent_runner::decrypt_media_file(*runtime, agent_.context(), downloaded.string(), plaintext.string(), *key_bytes);
    if (!opened) {
        // What was written before authentication failed must never be shown.
        remove_file(plaintext);
        return fail(Error::prefixed("media: decrypt: ", std::move(opened.error())));
    }
    auto token = registry->register_for_media(media_id, plaintext);
    if (!token) {
        remove_file(plaintext);
        return fail(std::move(token.error()));
    }
    return DecryptedMediaResult{*token, opened->plaintext_size};
}

}  // namespace tv::host::media
