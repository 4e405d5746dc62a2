#pragma once
// The Store on a PostgreSQL database, which several instance processes may
// share. Each Store object holds one connection and is used from one thread.
#include <memory>
#include <string>

#include "instance/storage/store.hpp"

namespace tv::instance {

// Connects (a libpq connection string or postgresql:// URL) and brings the
// schema up to date. Fails with a one-line reason.
Outcome<std::unique_ptr<Store>> open_pg_store(const std::string& conninfo);

}  // namespace tv::instance
