/*
 * Wraps libpq for the store. A Db holds one connection and a map from statement text to prepared
 * name; run prepares a text on first sight, executes it with the values in Params, and returns a
 * Rows that owns the result and decodes its binary columns by type. Failures go through check,
 * which throws DbError with the SQLSTATE that guarded reads to decide on another attempt. The map
 * is only valid for the current session, so ensure_connected empties it when it resets the
 * connection. Background uses connections of its own.
 */
#include "instance/storage/pg_db.hpp"

#include <endian.h>

#include <cstring>

namespace tv::instance::pg {
namespace {

// Type ids of the built-in types read here (pg_type.oid).
constexpr Oid kBool = 16, kBytea = 17, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kVarchar = 1043;

// Null gives an empty string. Trailing newlines and spaces go and inner newlines become spaces, so
// "ERROR: x\nDETAIL: y\n" turns into "ERROR: x DETAIL: y".
std::string one_line(const char* text) {
    std::string s = text != nullptr ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    for (auto& c : s) {
        if (c == '\n') c = ' ';
    }
    return s;
}

// On success the result stays with the caller; on failure it is cleared here, after the state and
// message, which point into it, have been copied. A null result has no SQLSTATE, so the state
// stays empty and guarded does not retry.
void check(PGconn* conn, PGresult* r) {
    const auto status = r != nullptr ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
    std::string state;
    std::string text;
    if (r != nullptr) {
        const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        state = s != nullptr ? s : "";
        text = one_line(PQresultErrorMessage(r));
        PQclear(r);
    } else {
        text = one_line(PQerrorMessage(conn));
    }
    throw DbError(text, state);
}

}  // namespace

// Builds an array literal such as {"a","b\"c"}. Quoting each element keeps commas, braces, empty
// strings and the word NULL as plain text; an empty vector gives {}.
Params& Params::text_array(const std::vector<std::string>& v) {
    std::string out = "{";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ',';
        out += '"';
        for (char c : v[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    out += '}';
    return add(std::move(out), 0);
}

std::int64_t Rows::affected() const {
    const char* n = PQcmdTuples(res_.get());
    return n != nullptr && *n != '\0' ? std::stoll(n) : 0;
}

// SQL NULL reads as 0, so callers that must tell the two apart use null or opt_i64. Binary
// integers arrive in network byte order; casting through the signed type of the same width keeps
// the sign, so an int4 of ff ff ff ff gives -1 and not 4294967295.
std::int64_t Rows::i64(int c) const {
    if (null(c)) return 0;
    const char* p = PQgetvalue(res_.get(), row_, c);
    switch (PQftype(res_.get(), c)) {
        case kInt8: {
            std::uint64_t v = 0;
            std::memcpy(&v, p, 8);
            return static_cast<std::int64_t>(be64toh(v));
        }
        case kInt4: {
            std::uint32_t v = 0;
            std::memcpy(&v, p, 4);
            return static_cast<std::int32_t>(be32toh(v));
        }
        case kInt2: {
            std::uint16_t v = 0;
            std::memcpy(&v, p, 2);
            return static_cast<std::int16_t>(be16toh(v));
        }
        case kBool:
            return *p != 0 ? 1 : 0;
        default:
            throw DbError("column " + std::to_string(c) + " is not a number", "");
    }
}

std::string Rows::text(int c) const {
    const Oid t = PQftype(res_.get(), c);
    if (t != kText && t != kVarchar && t != kName) throw DbError("column " + std::to_string(c) + " is not text", "");
    return std::string(PQgetvalue(res_.get(), row_, c), static_cast<std::size_t>(PQgetlength(res_.get(), row_, c)));
}

Bytes Rows::bytes(int c) const {
    if (PQftype(res_.get(), c) != kBytea) throw DbError("column " + std::to_string(c) + " is not bytes", "");
    const auto* p = reinterpret_cast<const std::uint8_t*>(PQgetvalue(res_.get(), row_, c));
    return Bytes(p, p + PQgetlength(res_.get(), row_, c));
}

Db::Db(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
    if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
        // The message belongs to the connection, so it is copied before PQfinish frees it.
        const std::string why = one_line(conn_ != nullptr ? PQerrorMessage(conn_) : "out of memory");
        if (conn_ != nullptr) PQfinish(conn_);
        conn_ = nullptr;
        throw DbError("connect: " + why, "");
    }
    exec("SET client_min_messages=warning");
}

Db::~Db() {
    if (conn_ != nullptr) PQfinish(conn_);
}

bool Db::ensure_connected() {
    if (PQstatus(conn_) == CONNECTION_OK) return true;
    PQreset(conn_);
    // A reset opens a new session that knows none of the old statement names; a kept entry would
    // make run execute a name the server lacks.
    prepared_.clear();
    if (PQstatus(conn_) != CONNECTION_OK) return false;
    try {
        exec("SET client_min_messages=warning");
    } catch (const DbError&) {
        return false;
    }
    return true;
}

void Db::exec(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    check(conn_, r);
    PQclear(r);
}

Rows Db::run(const std::string& sql, const Params& params) {
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
        // Names follow the map's size: s0, s1 and so on. The entry is added only after the prepare
        // succeeded, so a failed text leaves its name free.
        std::string name = "s" + std::to_string(prepared_.size());
        PGresult* p = PQprepare(conn_, name.c_str(), sql.c_str(), 0, nullptr);
        check(conn_, p);  // clears (and throws) on failure only
        PQclear(p);
        it = prepared_.emplace(sql, std::move(name)).first;
    }
    std::vector<const char*> values;
    std::vector<int> lengths;
    for (const auto& v : params.values()) {
        // A null pointer is how libpq takes SQL NULL.
        values.push_back(v ? v->data() : nullptr);
        lengths.push_back(v ? static_cast<int>(v->size()) : 0);
    }
    PGresult* r = PQexecPrepared(conn_, it->second.c_str(), params.size(), values.data(), lengths.data(),
                                 params.formats().data(), 1);
    check(conn_, r);
    return Rows(r);
}

Background::~Background() {
    for (auto* c : running_) PQfinish(c);
}

void Background::reap() {
    std::erase_if(running_, [](PGconn* c) {
        // Stays on the list only while input can be read and the statement is still busy. A lost
        // connection is closed like a finished one, and the statement's result is not looked at.
        if (PQconsumeInput(c) != 0 && PQisBusy(c) != 0) return false;
        while (PGresult* r = PQgetResult(c)) PQclear(r);
        PQfinish(c);
        return true;
    });
}

void Background::start(const std::string& sql, std::size_t limit) {
    // Finished statements must leave the list first, or they would count against the limit. At the
    // limit the new statement is dropped, not queued.
    reap();
    if (running_.size() >= limit) return;
    PGconn* c = PQconnectdb(conninfo_.c_str());
    if (PQstatus(c) != CONNECTION_OK || PQsendQuery(c, sql.c_str()) == 0) {
        PQfinish(c);
        return;
    }
    running_.push_back(c);
}

}  // namespace tv::instance::pg
