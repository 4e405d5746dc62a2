#pragma once
// Internal to the PostgreSQL store: brings a database's schema up to date.
#include "instance/storage/pg_db.hpp"

namespace tv::instance::pg {

// Applies the numbered migrations the database has not had yet, in one
// transaction; several processes starting at once apply each only once.
void migrate(Db& db);

}  // namespace tv::instance::pg
