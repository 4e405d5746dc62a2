#pragma once
// Copies of media files: into the media folder (a preview), and out of it to
// a place the user chose, where a file only ever appears whole and carries
// the mark that it came from the Internet.
#include <filesystem>
#include <string_view>

#include "common/error.hpp"
#include "common/unique_fd.hpp"

namespace tv::host::media_pipeline {

// The mark: the extended attribute "user.Zone.Identifier" holding these 26
// bytes (Internet zone), which file managers and archivers can honour.
inline constexpr std::string_view kZoneAttribute = "user.Zone.Identifier";
inline constexpr std::string_view kZoneIdentifier = "[ZoneTransfer]\r\nZoneId=3\r\n";

// How a file about to be written is opened (mode 0666 before the umask).
enum class Create {
    Truncate,  // created, or an existing file emptied
    Fresh,     // created; an existing name, a symbolic link included, fails
};
Result<UniqueFd> open_for_writing(const std::filesystem::path& path, Create how);

// Removes whatever stands under a ".part" name (a file left by a crash, a
// link planted there) so that it can be opened Fresh: a write beside a file
// the user gets must never land elsewhere. Nothing there is no error.
Status remove_stale(const std::filesystem::path& part);

// Copies all bytes of `source` into `destination`, opened as `how` says. The
// destination's close error counts when the copy succeeded. Nothing is
// flushed to the disk.
Status copy_file(const std::filesystem::path& source, const std::filesystem::path& destination,
                 Create how = Create::Truncate);

// Sets the mark on `path`; a file system without extended attributes fails.
Status mark_downloaded(const std::filesystem::path& path);

// Copies `source` to `destination` + ".part", marks it and renames it over
// `destination`. On any failure the ".part" file is deleted and the error is
// "media: save: %w" ("media: save: mark of the web: %w" for the mark), so
// the destination holds either what it held before or the whole copy.
Status copy_file_atomic(const std::filesystem::path& source, const std::filesystem::path& destination);

// `path` with ".part" appended to its last element.
std::filesystem::path part_path(const std::filesystem::path& path);

}  // namespace tv::host::media_pipeline
