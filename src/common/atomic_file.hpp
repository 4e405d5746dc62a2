#pragma once
// Replacing a file so that readers (and a crash) see either the old or the new
// content: the data goes to ".tmp-" + random digits in the target's folder,
// which is then renamed over the target. The temporary file is removed on
// every failure.
#include <filesystem>
#include <string_view>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace tv {

enum class Durability {
    kNoSync,  // rename only: survives a process crash, not a power loss
    kSync,    // flush the file (and the folder after the rename) to stable storage
};

Status write_file_atomic(const std::filesystem::path& target, ByteView data, Durability durability);

// True for names that write_file_atomic uses for its temporary files.
bool is_atomic_temp_name(std::string_view file_name);

}  // namespace tv
