#pragma once
// The Store on one SQLite database in WAL mode. Single-threaded: the server
// calls it from its one event loop.
#include <filesystem>
#include <memory>

#include "instance/storage/store.hpp"

namespace tv::instance {

// Opens (creating if needed) the database file and brings its schema up to
// date. Fails with a one-line reason when the file cannot be used.
Outcome<std::unique_ptr<Store>> open_sqlite_store(const std::filesystem::path& file);

}  // namespace tv::instance
