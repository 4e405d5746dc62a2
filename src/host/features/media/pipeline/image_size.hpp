#pragma once
// Width and height of a picked image, read from its header alone, so the
// chat can lay out a photo before it has been downloaded.
#include <filesystem>
#include <string_view>

namespace tv::host::media_pipeline {

struct Dimensions {
    int width = 0;
    int height = 0;
    bool operator==(const Dimensions&) const = default;
};

// For a type beginning with "image/": the size that a PNG, JPEG or GIF
// header declares (the format is told by the file's first bytes, not by the
// type). Any other format (HEIC, WebP, ...), an unreadable or damaged header,
// or another type gives (0, 0).
Dimensions image_dimensions(const std::filesystem::path& path, std::string_view mime);

// The same from bytes already in memory (the start of a file).
Dimensions image_dimensions_of(std::string_view head);

}  // namespace tv::host::media_pipeline
