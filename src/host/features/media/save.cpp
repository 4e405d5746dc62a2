// SaveMedia and SaveDownloads: files leave the private media folder (or the
// instance) for a place the user chooses, and appear there only when whole.
#include <sys/stat.h>

#include "host/features/media/media_service.hpp"
#include "host/features/media/pipeline/file_copy.hpp"
#include "host/features/media/pipeline/instance_url.hpp"
#include "host/features/media/pipeline/safe_name.hpp"

namespace fs = std::filesystem;

namespace tv::host::media {
namespace {

Error wrapped(std::string_view prefix, Error cause) { return Error::prefixed(prefix, std::move(cause)); }

}  // namespace

// Turns a token into the path of an existing regular file. An empty token, an absent registry, an
// unregistered token and a vanished file all give the same kUnknownToken, so callers cannot tell
// them apart.
Result<fs::path> MediaService::resolve_token(const std::string& token) const {
    if (token.empty()) return fail(kUnknownToken);
    auto registry = this->registry();
    if (!registry) return fail(kUnknownToken);
    auto path = registry->lookup(token);
    if (!path) return fail(kUnknownToken);
    struct stat st {};
    // stat follows symbolic links: a link to a regular file passes, a folder or a dangling link
    // does not.
    if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(kUnknownToken);
    return *path;
}

// The token is resolved before the dialog opens, so an unknown one fails without asking the user
// for a place first.
Result<SaveMediaResult> MediaService::SaveMedia(const std::string& token, const std::string& suggested_name) {
    TV_TRY(source, resolve_token(token));
    SaveFileDialog dialog;
    dialog.title = "Save";
    dialog.default_filename = media_pipeline::safe_filename_or(suggested_name, "document");
    dialog.can_create_directories = true;
    TV_TRY(shell, dialog_shell("media: save dialog: "));
    auto chosen = (*shell)->save_file_dialog(dialog);
    if (!chosen) return fail(wrapped("media: save dialog: ", std::move(chosen.error())));
    // An empty path from the dialog is a normal outcome, not an error: the result carries true and
    // no path, and nothing is copied.
    if (chosen->empty()) return SaveMediaResult{true, ""};
    TV_TRY_STATUS(media_pipeline::copy_file_atomic(*source, *chosen));
    return SaveMediaResult{false, *chosen};
}

Result<SaveDownloadResult> MediaService::SaveDownloads(const std::vector<SaveDownloadEntry>& entries) {
    if (entries.empty()) return fail("download: nothing to save");
    TV_TRY(base, base_url());
    // Every address is checked before anything is fetched: the user's token
    // goes only to the instance itself.
    std::vector<media_pipeline::DownloadEntry> checked;
    // One rejected address ends the whole call, even when the others would pass.
    for (const auto& entry : entries) {
        TV_TRY(url, media_pipeline::check_instance_url(*base, entry.url));
        checked.push_back({std::move(*url), entry.name});
    }
    // Asked for only after the loop above has accepted every address; the same token and options
    // then serve both branches below.
    TV_TRY(token, auth_token());
    const auto options = download_options();

    // A single entry lets the user choose the file name itself. Two or more ask only for a folder,
    // and the entries' own names go along to download_all_to.
    if (checked.size() == 1) {
        SaveFileDialog dialog;
        dialog.title = "Save";
        dialog.default_filename = media_pipeline::safe_filename_or(checked.front().name, "download");
        dialog.can_create_directories = true;
        TV_TRY(shell,
               dialog_shell("download: save dialog: "));
        auto chosen = (*shell)->save_file_dialog(dialog);
        if (!chosen) return fail(wrapped("download: save dialog: ", std::move(chosen.error())));
        // nullopt instead of an empty list marks that no download was started.
        if (chosen->empty()) return SaveDownloadResult{true, std::nullopt};
        TV_TRY_STATUS(media_pipeline::download_atomic(checked.front().url, *token, *chosen, options));
        return SaveDownloadResult{false, std::vector<std::string>{*chosen}};
    }

    FolderDialog dialog;
    // Three entries give the title "Save 3 files to"; the count is at least 2 here, so the plural
    // fits.
    dialog.title = "Save " + std::to_string(checked.size()) + " files to";
    TV_TRY(shell,
           dialog_shell("download: folder dialog: "));
    auto folder = (*shell)->folder_dialog(dialog);
    if (!folder) return fail(wrapped("download: folder dialog: ", std::move(folder.error())));
    if (folder->empty()) return SaveDownloadResult{true, std::nullopt};
    TV_TRY(saved, media_pipeline::download_all_to(*folder, *token, checked, options));
    std::vector<std::string> paths;
    // Reports the paths that download_all_to returned, not ones rebuilt here from the folder and
    // the entry names.
    for (const auto& p : *saved) paths.push_back(p.string());
    return SaveDownloadResult{false, std::move(paths)};
}

}  // namespace tv::host::media
