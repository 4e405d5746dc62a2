#pragma once
// The database behind the instance under test, chosen per test run by
// TV_TEST_BACKEND ("sqlite", the default, or "postgresql"; a server named
// by TV_TEST_PG_DIR means "postgresql" too). With
// PostgreSQL, one throw-away server serves the whole test program: the one
// named by TV_TEST_PG_DIR (started by the test run) or else one this
// program starts itself; every test gets its own database, copied from the
// server's template.
#include <libpq-fe.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tv::instance::testing {

enum class Backend { sqlite, postgresql };

inline Backend backend() {
    const char* b = std::getenv("TV_TEST_BACKEND");
    const char* dir = std::getenv("TV_TEST_PG_DIR");
    const bool pg = (b != nullptr && std::string(b) == "postgresql") || (dir != nullptr && *dir != '\0');
    return pg ? Backend::postgresql : Backend::sqlite;
}

inline int run_command(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The server's socket folder; started on first use when the run gave none,
// and stopped when the program ends.
class PgServer {
public:
    static const std::string& folder() {
        static PgServer server;
        if (server.folder_.empty()) throw std::runtime_error("no PostgreSQL server for the tests");
        return server.folder_;
    }

private:
    PgServer() {
        if (const char* given = std::getenv("TV_TEST_PG_DIR"); given != nullptr && *given != '\0') {
            folder_ = given;
            return;
        }
        char tmpl[] = "/tmp/tv-pg-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) return;
        if (run_command({TV_PG_CLUSTER_PATH, "start", tmpl}) == 0) {
            folder_ = tmpl;
            own_ = true;
        }
    }
    ~PgServer() {
        if (own_) run_command({TV_PG_CLUSTER_PATH, "stop", folder_});
    }
    std::string folder_;
    bool own_ = false;
};

// Runs statements on a PostgreSQL database; rows come back as text, bytes
// as their raw value.
class PgSession {
public:
    explicit PgSession(const std::string& db)
        : conn_(PQconnectdb(("host=" + PgServer::folder() + " user=postgres dbname=" + db).c_str())) {
        if (PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn_));
    }
    ~PgSession() { PQfinish(conn_); }
    PgSession(const PgSession&) = delete;
    PgSession& operator=(const PgSession&) = delete;

    std::vector<std::vector<std::string>> rows(const std::string& sql, const std::vector<std::string>& params = {}) {
        std::vector<const char*> values;
        for (const auto& p : params) values.push_back(p.c_str());
        PGresult* r = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                   nullptr, 1);
        const auto status = PQresultStatus(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            const std::string why = PQresultErrorMessage(r);
            PQclear(r);
            throw std::runtime_error(sql + ": " + why);
        }
        std::vector<std::vector<std::string>> out;
        for (int i = 0; i < PQntuples(r); ++i) {
            std::vector<std::string> row;
            for (int c = 0; c < PQnfields(r); ++c) {
                const char* v = PQgetvalue(r, i, c);
                std::string cell(v, static_cast<std::size_t>(PQgetlength(r, i, c)));
                // Binary numbers: int8 in network order.
                if (PQftype(r, c) == 20 && cell.size() == 8) {
                    std::int64_t n = 0;
                    for (unsigned char b : cell) n = (n << 8) | b;
                    cell = std::to_string(n);
                }
                row.push_back(std::move(cell));
            }
            out.push_back(std::move(row));
        }
        PQclear(r);
        return out;
    }

private:
    PGconn* conn_;
};

// One test's database, in whichever backend the run uses.
class TestDatabase {
public:
    explicit TestDatabase(std::filesystem::path data) : data_(std::move(data)) {
        if (backend() != Backend::postgresql) return;
        static std::atomic<int> counter{0};
        name_ = "t" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        PgSession("postgres").rows("CREATE DATABASE " + name_ + " TEMPLATE tmpl");
    }
    ~TestDatabase() {
        if (name_.empty()) return;
        try {
            PgSession("postgres").rows("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
        } catch (const std::exception&) {
        }
    }
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // What the instance is started with to use this database.
    std::vector<std::string> args() const {
        if (name_.empty()) return {};
        return {"--database", "postgresql:///" + name_ + "?host=" + PgServer::folder() + "&user=postgres"};
    }

    // Runs SQL written for both backends; `?` stands for each parameter in
    // turn. Cells come back as text (bytes as their raw value).
    std::vector<std::vector<std::string>> rows(const std::string& sql, const std::vector<std::string>& params = {}) {
        if (!name_.empty()) {
            std::string pg;
            int n = 0;
            for (char c : sql) {
                if (c == '?') {
                    pg += "$" + std::to_string(++n);
                } else {
                    pg += c;
                }
            }
            return PgSession(name_).rows(pg, params);
        }
        SQLite::Database db((data_ / "instance.db").string(), SQLite::OPEN_READWRITE);
        db.exec("PRAGMA busy_timeout=5000");
        SQLite::Statement s(db, sql);
        for (std::size_t i = 0; i < params.size(); ++i) s.bind(static_cast<int>(i + 1), params[i]);
        std::vector<std::vector<std::string>> out;
        while (s.executeStep()) {
            std::vector<std::string> row;
            for (int c = 0; c < s.getColumnCount(); ++c) {
                const auto col = s.getColumn(c);
                row.emplace_back(static_cast<const char*>(col.getBlob()), static_cast<std::size_t>(col.getBytes()));
            }
            out.push_back(std::move(row));
        }
        return out;
    }
    std::int64_t number(const std::string& sql, const std::vector<std::string>& params = {}) {
        auto r = rows(sql, params);
        return r.empty() || r[0].empty() ? -1 : std::stoll(r[0][0]);
    }
    bool postgresql() const { return !name_.empty(); }

private:
    std::filesystem::path data_;
    std::string name_;
};

}  // namespace tv::instance::testing
