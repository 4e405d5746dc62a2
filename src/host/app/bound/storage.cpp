// The page's key-value store and its secrets.
#include "host/app/bind.hpp"
#include "host/app/bound/features.hpp"
#include "host/features/storage/page_storage.hpp"

namespace tv::host::features {

// The table is the same whether or not App::startup managed to open the store: a failed open is
// logged and start-up goes on, so these methods can be called in a run without one.
std::vector<BoundMethod> storage_methods() {
    using storage::PageStorage;
    // BoundMethod holds its name as a string_view, so the text must outlive the table, as these
    // literals do.
    return {
        bound("KVAvailable", &App::storage, &PageStorage::KVAvailable),
        bound("KVGet", &App::storage, &PageStorage::KVGet),
        bound("KVSet", &App::storage, &PageStorage::KVSet),
        bound("KVRemove", &App::storage, &PageStorage::KVRemove),
        bound("KVMultiRemove", &App::storage, &PageStorage::KVMultiRemove),
        bound("KVKeys", &App::storage, &PageStorage::KVKeys),
        bound("SecretGet", &App::storage, &PageStorage::SecretGet),
        bound("SecretSet", &App::storage, &PageStorage::SecretSet),
        bound("SecretDelete", &App::storage, &PageStorage::SecretDelete),
    };
}

}  // namespace tv::host::features
