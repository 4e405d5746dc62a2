// State blob reading on arbitrary input: never crashes; whatever it accepts
// is valid JSON and survives a pack/unpack round trip unchanged; reading it
// with values kept as text until read gives the same outcome, error text
// and entries, and packs to text that reads back to them.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/state_blob.hpp"
#include "common/strict_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tv::mls::MemoryStorage store;
    const auto eager = tv::agent::unpack_state_blob(text, store.unsynchronized_map());
    tv::mls::MemoryStorage deferred;
    const auto lazy = tv::agent::unpack_state_blob_deferred(text, deferred);
    if (eager.has_value() != lazy.has_value()) std::abort();
    if (!eager) {
        if (eager.error().text() != lazy.error().text()) std::abort();
        return 0;
    }
    if (!tv::json::read_strict(text)) std::abort();
    tv::mls::MemoryStorage::Map read;
    deferred.for_each([&](const tv::Bytes& k, const tv::Bytes& v) { read.emplace(k, v); });
    if (read != store.unsynchronized_map()) std::abort();
    const tv::Bytes packed = tv::agent::pack_state_blob(store);
    tv::mls::MemoryStorage again;
    if (!tv::agent::unpack_state_blob(tv::as_chars(packed), again.unsynchronized_map())) std::abort();
    if (again.unsynchronized_map() != store.unsynchronized_map()) std::abort();
    const tv::Bytes packed_deferred = tv::agent::pack_state_blob(deferred);
    if (packed_deferred.size() != packed.size()) std::abort();
    tv::mls::MemoryStorage from_deferred;
    if (!tv::agent::unpack_state_blob(tv::as_chars(packed_deferred), from_deferred.unsynchronized_map())) std::abort();
    if (from_deferred.unsynchronized_map() != store.unsynchronized_map()) std::abort();
    return 0;
}
