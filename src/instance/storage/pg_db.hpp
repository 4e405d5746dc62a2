#pragma once
// Internal to the PostgreSQL store: one libpq connection with statements
// prepared once per text, parameters sent as text (numbers, strings) or
// binary (bytes), results read in binary form.
#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "instance/storage/fault.hpp"
#include "instance/storage/records.hpp"

namespace tv::instance::pg {

// A statement that failed; `state` is the server's SQLSTATE ("" when the
// connection itself failed).
class DbError : public std::runtime_error {
public:
    DbError(const std::string& what, std::string state) : std::runtime_error(what), state_(std::move(state)) {}
    const std::string& state() const { return state_; }

private:
    std::string state_;
};

class Params {
public:
    Params& i64(std::int64_t v) { return add(std::to_string(v), 0); }
    Params& text(const std::string& v) { return add(v, 0); }
    Params& bytes(const Bytes& v) { return add(std::string(v.begin(), v.end()), 1); }
    Params& null() {
        values_.emplace_back(std::nullopt);
        formats_.push_back(0);
        return *this;
    }
    Params& opt_i64(const std::optional<std::int64_t>& v) { return v ? i64(*v) : null(); }
    Params& opt_text(const std::optional<std::string>& v) { return v ? text(*v) : null(); }
    // A text[] parameter.
    Params& text_array(const std::vector<std::string>& v);

    int size() const { return static_cast<int>(values_.size()); }
    const std::vector<std::optional<std::string>>& values() const { return values_; }
    const std::vector<int>& formats() const { return formats_; }

private:
    Params& add(std::string v, int format) {
        values_.emplace_back(std::move(v));
        formats_.push_back(format);
        return *this;
    }
    std::vector<std::optional<std::string>> values_;
    std::vector<int> formats_;
};

// The rows of one statement; next() moves to the first row, then on.
class Rows {
public:
    explicit Rows(PGresult* r) : res_(r, &PQclear) {}
    bool next() { return ++row_ < PQntuples(res_.get()); }
    int count() const { return PQntuples(res_.get()); }
    std::int64_t affected() const;
    bool null(int c) const { return PQgetisnull(res_.get(), row_, c) != 0; }
    std::int64_t i64(int c) const;
    bool boolean(int c) const { return i64(c) != 0; }
    std::string text(int c) const;
    Bytes bytes(int c) const;
    std::optional<std::int64_t> opt_i64(int c) const { return null(c) ? std::nullopt : std::optional(i64(c)); }
    std::optional<std::string> opt_text(int c) const { return null(c) ? std::nullopt : std::optional(text(c)); }

private:
    std::unique_ptr<PGresult, void (*)(PGresult*)> res_;
    int row_ = -1;
};

class Db {
public:
    // Connects; throws DbError when the server cannot be reached.
    explicit Db(const std::string& conninfo);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Runs a prepared statement (prepared on first use of this text).
    Rows run(const std::string& sql, const Params& params = {});
    // Runs statements without parameters (several, separated by ';').
    void exec(const std::string& sql);
    // Whether the connection is usable; if not, reconnects (best effort).
    bool ensure_connected();
    PGconn* raw() { return conn_; }

private:
    PGconn* conn_ = nullptr;
    std::unordered_map<std::string, std::string> prepared_;
};

// Statements that run on connections of their own without this process
// waiting for them (VACUUM after a deletion); each is reaped once done.
class Background {
public:
    explicit Background(std::string conninfo) : conninfo_(std::move(conninfo)) {}
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    // Starts `sql` unless `limit` statements are still running.
    void start(const std::string& sql, std::size_t limit = 1);
    void reap();

private:
    std::string conninfo_;
    std::vector<PGconn*> running_;
};

// A transaction: rolled back unless committed.
class Tx {
public:
    explicit Tx(Db& db) : db_(db) { db_.exec("BEGIN"); }
    ~Tx() {
        if (!done_) {
            try {
                db_.exec("ROLLBACK");
            } catch (...) {
            }
        }
    }
    Tx(const Tx&) = delete;
    Tx& operator=(const Tx&) = delete;
    void commit() {
        db_.exec("COMMIT");
        done_ = true;
    }

private:
    Db& db_;
    bool done_ = false;
};

// Runs `body` and turns any database exception into an internal fault. A
// transaction the server broke off as a deadlock or a serialization failure
// runs again (a few times); after a lost connection the call fails (its
// commit may or may not have happened) and the next one connects again.
template <class F>
auto guarded(Db& db, F&& body) -> decltype(body()) {
    std::string last;
    for (int attempt = 0; attempt < 4; ++attempt) {
        try {
            if (!db.ensure_connected()) return std::unexpected(Fault{Refusal::internal, "storage: database unreachable"});
            return body();
        } catch (const DbError& e) {
            last = e.what();
            if (e.state() != "40P01" && e.state() != "40001") break;
        } catch (const std::exception& e) {
            last = e.what();
            break;
        }
    }
    return std::unexpected(Fault{Refusal::internal, "storage: " + last});
}

}  // namespace tv::instance::pg
