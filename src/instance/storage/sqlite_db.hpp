#pragma once
// Internal to the SQLite store: the connection with its prepared statements
// and the small helpers every part of the store uses.
#include <SQLiteCpp/SQLiteCpp.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "instance/storage/fault.hpp"
#include "instance/storage/records.hpp"

namespace tv::instance::sqlite {

class Db {
public:
    explicit Db(const std::string& file);
    // A prepared statement, reset and with its bindings cleared. Statements
    // are prepared once per text and reused.
    SQLite::Statement& q(const char* sql);
    SQLite::Database& raw() { return db_; }
    // Ends every cached statement's read, so no snapshot stays open between
    // operations (an open one would keep the WAL from being checkpointed).
    void reset_all() {
        for (auto& [sql, stmt] : cache_) stmt->reset();
    }

private:
    void migrate();
    SQLite::Database db_;
    std::unordered_map<const char*, std::unique_ptr<SQLite::Statement>> cache_;
};

inline void bind_bytes(SQLite::Statement& s, int i, const Bytes& b) {
    s.bind(i, b.data(), static_cast<int>(b.size()));
}
inline Bytes column_bytes(const SQLite::Column& c) {
    const auto* p = static_cast<const std::uint8_t*>(c.getBlob());
    return Bytes(p, p + c.getBytes());
}

// Runs `body` and turns any database exception into an internal fault.
template <class F>
auto guarded(Db& db, F&& body) -> decltype(body()) {
    try {
        auto out = body();
        db.reset_all();
        return out;
    } catch (const std::exception& e) {
        try {
            db.reset_all();
        } catch (...) {
        }
        return std::unexpected(Fault{Refusal::internal, std::string("storage: ") + e.what()});
    }
}

}  // namespace tv::instance::sqlite
