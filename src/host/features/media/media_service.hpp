#pragma once
// The media feature: the private folder of a run's temporary media files, the
// registry of tokens under which the page is shown them, and the page's media
// methods:
//   - PickAndEncryptMedia: the user picks a file; the agent encrypts it under
//     a fresh key into the folder, the encrypted copy goes to the instance,
//     a plaintext copy stays for the sender's own preview;
//   - FetchAndDecryptMedia: a received attachment is downloaded and decrypted
//     into the folder once per run and shown through its token;
//   - SaveMedia / SaveDownloads: a decrypted file, or files of the instance,
//     saved where the user chooses, appearing only when complete.
// Start-up prepares the folder and the registry (or neither, when the folder
// cannot be made; every method then fails); shut-down purges the folder.
// Files never pass through memory whole: the agent and the HTTP client
// stream them from disk to disk.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "host/features/media/media_records.hpp"
#include "host/features/media/registry.hpp"
#include "host/features/media/pipeline/download.hpp"
#include "host/base/shell_api/shell.hpp"

namespace tv::host::agent_runner { class AgentLink; }
namespace tv::host::mls { class MlsService; }

namespace tv::host::media {

inline constexpr const char* kNoTempDir = "media: temp directory unavailable (see startup log)";
inline constexpr const char* kUnknownToken = "media: unknown token";
// The most EncryptMediaData takes: the bytes pass through the bridge and
// memory whole (a picked file is streamed from disk instead).
inline constexpr std::size_t kMaxMediaDataBytes = 64u << 20;

class MediaService {
public:
    // `instance` gives the configured base URL; `agent` runs the encryption.
    MediaService(const ShellSlot& shell, const agent_runner::AgentLink& agent, const mls::MlsService& instance)
        : shell_(shell), agent_(agent), instance_(instance) {}
    MediaService(const MediaService&) = delete;
    MediaService& operator=(const MediaService&) = delete;

    // Finds and creates the folder, sweeps stale files and publishes an empty
    // registry for it. On failure nothing is published and the error is
    // returned for the caller to log.
    Status prepare();
    // Forgets every token and deletes the folder's files; nothing without a
    // registry.
    void purge();

    // Null until prepared (or when preparing failed).
    std::shared_ptr<const std::filesystem::path> dir() const { return dir_.load(std::memory_order_acquire); }
    std::shared_ptr<Registry> registry() const { return registry_.load(std::memory_order_acquire); }

    // How long a download may go without receiving a byte before it is
    // abandoned (one minute; tests shorten it).
    void set_download_idle(std::chrono::milliseconds idle) { idle_.store(idle); }

    Result<EncryptedMediaPick> PickAndEncryptMedia();
    // The same for bytes the page holds (a file dropped on a chat, an image
    // pasted), standard base64 of at most kMaxMediaDataBytes; `name` gives
    // the record's name (folders and control characters dropped) and the
    // extension the type is told by.
    Result<EncryptedMediaPick> EncryptMediaData(const std::string& name, const std::string& data_base64);
    // `url` may be empty; `key` is standard base64; `name` only lends its
    // extension to the decrypted file.
    Result<DecryptedMediaResult> FetchAndDecryptMedia(const std::string& url, const std::string& media_id,
                                                      const std::string& key, const std::string& name);
    Result<SaveMediaResult> SaveMedia(const std::string& token, const std::string& suggested_name);
    Result<SaveDownloadResult> SaveDownloads(const std::vector<SaveDownloadEntry>& entries);

private:
    // Encrypts, uploads and registers the preview of a file: a copy of it,
    // or the file itself when `chosen_is_ours` (a file of the media folder,
    // which the preview then owns).
    Result<EncryptedMediaPick> encrypt_and_upload(const std::filesystem::path& chosen, const std::string& name,
                                                  bool chosen_is_ours);
    // The instance's base URL without a trailing "/", or "media: instance
    // not configured".
    Result<std::string> base_url() const;
    // The file behind a token the page holds, only while it is a regular file.
    Result<std::filesystem::path> resolve_token(const std::string& token) const;
    // Downloads the ciphertext of a media item: the signed URL first (no
    // token), then the instance by id with the user's token.
    Status download_ciphertext(const std::string& url, const std::string& media_id,
                               const std::filesystem::path& destination) const;
    media_pipeline::DownloadOptions download_options() const;
    // The shell, or (before start-up has stored it) the dialog's failure
    // under `prefix`.
    Result<Shell*> dialog_shell(std::string_view prefix) const;

    const ShellSlot& shell_;
    const agent_runner::AgentLink& agent_;
    const mls::MlsService& instance_;
    std::atomic<std::chrono::milliseconds> idle_{std::chrono::minutes(1)};
    std::atomic<std::shared_ptr<const std::filesystem::path>> dir_;
    std::atomic<std::shared_ptr<Registry>> registry_;
};

// The user's bearer token for the instance: the secret "auth_token", "" when
// none is stored; "media: read auth token: %w" when the store fails.
Result<std::string> auth_token();

}  // namespace tv::host::media
