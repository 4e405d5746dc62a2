// State blob reading on arbitrary input: never crashes; whatever it accepts
// is valid JSON and survives a pack/unpack round trip unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/state_blob.hpp"
#include "common/strict_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tv::mls::MemoryStorage store;
    if (!tv::agent::unpack_state_blob(text, store.unsynchronized_map())) return 0;
    if (!tv::json::read_strict(text)) std::abort();
    const tv::Bytes packed = tv::agent::pack_state_blob(store);
    tv::mls::MemoryStorage again;
    if (!tv::agent::unpack_state_blob(tv::as_chars(packed), again.unsynchronized_map())) std::abort();
    if (again.unsynchronized_map() != store.unsynchronized_map()) std::abort();
    return 0;
}
