// A file of the user's for a chat message, encrypted by the agent into the
// media folder, uploaded to the instance, and kept for the sender's own
// preview: picked in the open-file dialog (PickAndEncryptMedia), or handed
// over by the page as bytes, a file dropped on or pasted into a chat
// (EncryptMediaData).
#include <unistd.h>

#include <optional>

#include "common/atomic_file.hpp"
#include "common/base64.hpp"
#include "host/features/media/media_service.hpp"
#include "host/features/media/temp_dir.hpp"
#include "host/features/media/pipeline/file_copy.hpp"
#include "host/features/media/pipeline/image_size.hpp"
#include "host/features/media/pipeline/mime_detect.hpp"
#include "host/features/media/pipeline/upload.hpp"
#include "host/base/agent_runner/agent_link.hpp"
#include "host/base/agent_runner/ops.hpp"

namespace fs = std::filesystem;

namespace tv::host::media {
namespace {

OpenFileDialog attach_dialog() {
    return {"Attach a file",
            {{"Photos & Videos", "*.jpg;*.jpeg;*.png;*.gif;*.heic;*.webp;*.mp4;*.mov;*.m4v"}, {"All Files", "*.*"}}};
}

// Deletes a temporary file when the operation that made it returns, unless
// it has been handed on.
class TempFile {
public:
    explicit TempFile(fs::path path) : path_(std::move(path)) {}
    ~TempFile() {
        if (!kept_) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const fs::path& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    fs::path path_;
    bool kept_ = false;
};

}  // namespace

Result<EncryptedMediaPick> MediaService::PickAndEncryptMedia() {
    TV_TRY(shell, dialog_shell("media: open file dialog: "));
    auto chosen_text = (*shell)->open_file_dialog(attach_dialog());
    if (!chosen_text) return fail(Error::prefixed("media: open file dialog: ", std::move(chosen_text.error())));
    if (chosen_text->empty()) {
        EncryptedMediaPick cancelled;
        cancelled.canceled = true;
        return cancelled;
    }
    const fs::path chosen = *chosen_text;
    return encrypt_and_upload(chosen, chosen.filename().string(), false);
}

Result<EncryptedMediaPick> MediaService::EncryptMediaData(const std::string& name, const std::string& data_base64) {
    if (data_base64.size() > base64::encoded_size(kMaxMediaDataBytes)) {
        return fail("media: data larger than " + std::to_string(kMaxMediaDataBytes) + " bytes");
    }
    // Only the file name, without folders or control characters.
    std::string clean;
    for (char c : fs::path(name).filename().string()) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) clean += c;
    }
    if (clean.empty() || clean == "." || clean == "..") clean = "file";
    auto bytes = base64::decode(data_base64);
    if (!bytes) return fail(Error::prefixed("media: data: ", std::move(bytes.error())));
    auto registry = this->registry();
    if (!registry) return fail(kNoTempDir);
    TV_TRY(source_name, random_filename("given", extension_of(clean)));
    // The page's bytes become the sender's preview once uploaded; until
    // then (and on any failure) the file is ours to remove.
    TempFile source(registry->dir() / *source_name);
    if (auto st = write_file_atomic(source.path(), *bytes, Durability::kNoSync); !st) {
        return fail(Error::prefixed("media: write data: ", std::move(st.error())));
    }
    auto out = encrypt_and_upload(source.path(), clean, true);
    if (out) source.keep();
    return out;
}

Result<EncryptedMediaPick> MediaService::encrypt_and_upload(const fs::path& chosen, const std::string& name,
                                                            bool chosen_is_ours) {
    auto registry = this->registry();
    if (!registry) return fail(kNoTempDir);
    auto runtime = agent_.runtime();
    if (!runtime) return fail("media: sidecar unavailable: " + runtime.error().text());
    TV_TRY(base, base_url());
    TV_TRY(token, auth_token());

    auto mime = media_pipeline::detect_mime(chosen);
    if (!mime) return fail(Error::prefixed("media: read file: ", std::move(mime.error())));
    const auto dims = media_pipeline::image_dimensions(chosen, *mime);

    // The name keeps the picked file's extension as it is written (MOV
    // stays MOV), for whoever looks into the folder.
    const std::string extension = extension_of(chosen.string());
    TV_TRY(enc_name, random_filename("enc", extension));
    // The encrypted copy never outlives this call, whatever happens: also
    // what the agent wrote before failing goes.
    const TempFile encrypted(registry->dir() / *enc_name);
    auto sealed = agent_runner::encrypt_media_file(*runtime, agent_.context(), chosen.string(), encrypted.path().string());
    if (!sealed) return fail(Error::prefixed("media: encrypt: ", std::move(sealed.error())));

    auto uploaded = media_pipeline::upload_media_file(CancelView::of(agent_.context()), *base, *token, encrypted.path());
    if (!uploaded) return fail(Error::prefixed("media: upload: ", std::move(uploaded.error())));

    // A file of the folder already is its own preview.
    std::optional<TempFile> copy;
    if (!chosen_is_ours) {
        TV_TRY(preview_name, random_filename("preview", extension));
        copy.emplace(registry->dir() / *preview_name);
        if (auto st = media_pipeline::copy_file(chosen, copy->path()); !st) {
            return fail(Error::prefixed("media: prepare preview: ", std::move(st.error())));
        }
    }
    TV_TRY(preview_token, registry->register_path(copy ? copy->path() : chosen));
    if (copy) copy->keep();

    EncryptedMediaPick out;
    out.media_id = uploaded->id;
    out.url = uploaded->signed_url;
    out.key = base64::encode(sealed->key);
    out.mime = *mime;
    out.name = name;
    out.size = sealed->plaintext_size;
    out.alg = sealed->alg;
    out.chunk_size = sealed->chunk_size;
    out.width = dims.width;
    out.height = dims.height;
    out.preview_token = *preview_token;
    return out;
}

}  // namespace tv::host::media
