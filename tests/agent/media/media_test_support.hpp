#pragma once
// Helpers for the media tests: paths in a scratch folder, small file I/O, and an
// AES-256-GCM path written directly against OpenSSL so the tests check the
// file layout without going through the code under test.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "support/temp_dir.hpp"

namespace tv::media_test {

using tv::test::TempDir;
// The path of `name` in the scratch folder, as the operations take paths.
inline std::string path_in(const TempDir& dir, const std::string& name) { return (dir.path() / name).string(); }

Bytes pattern(std::size_t n, std::uint8_t seed = 1);  // deterministic, non-repeating within a chunk
void write_file(const std::string& path, ByteView data);
Bytes read_file(const std::string& path);
bool exists(const std::string& path);

using Prefix = std::vector<std::uint8_t>;  // 7 bytes

struct OpenedChunk {
    std::uint32_t counter = 0;
    bool last = false;
    Bytes plaintext;
};

// Seals one chunk: ciphertext || tag under prefix || counter || flag.
Bytes gcm_seal(ByteView key, const Prefix& prefix, std::uint32_t counter, bool last, ByteView plaintext);

// Walks a whole encrypted file and decrypts every stored chunk. For each one
// it tries both flag values and reports which one verified (the file's
// layout is proven, not assumed); a chunk that verifies under neither fails
// the calling test.
std::vector<OpenedChunk> open_every_chunk(ByteView file, ByteView key);

struct ChunkPlan {
    Bytes plaintext;
    std::uint32_t counter = 0;
    bool last = false;
};
// A file with a header of `chunk_size` and `prefix`, and the given chunks.
Bytes craft_file(ByteView key, const Prefix& prefix, std::uint32_t chunk_size, const std::vector<ChunkPlan>& chunks);

}  // namespace tv::media_test
