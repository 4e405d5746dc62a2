// Changes between instance processes: a transaction that changes what live
// connections must hear about sends a NOTIFY with it, carrying only ids;
// every process LISTENs and lets its own sockets read the entries. A
// notification is sent with its commit or not at all; one missed while a
// listener was disconnected is made up by every socket reading again from
// its cursor.
#include <libpq-fe.h>

#include <sstream>

#include "instance/storage/pg_store_impl.hpp"

namespace tv::instance::pg {
namespace {

constexpr const char* kChannel = "tessivane_changes";
// NOTIFY payloads must stay under 8000 bytes.
constexpr std::size_t kMaxPayload = 7000;

class PgFeed final : public ChangeFeed {
public:
    PgFeed(std::string conninfo, std::string origin) : conninfo_(std::move(conninfo)), origin_(std::move(origin)) {
        connect();
    }
    ~PgFeed() override {
        if (conn_ != nullptr) PQfinish(conn_);
    }

    int fd() const override { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK ? PQsocket(conn_) : -1; }

    Effects take() override {
        Effects out;
        if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
            if (connect()) out.catch_up = true;
            return out;
        }
        if (PQconsumeInput(conn_) == 0) {
            // Lost: the next call connects again and catches up.
            PQfinish(conn_);
            conn_ = nullptr;
            return out;
        }
        while (PGnotify* n = PQnotifies(conn_)) {
            read_payload(n->extra, out);
            PQfreemem(n);
        }
        return out;
    }

private:
    bool connect() {
        if (conn_ != nullptr) PQfinish(conn_);
        conn_ = PQconnectdb(conninfo_.c_str());
        if (PQstatus(conn_) != CONNECTION_OK) return false;
        PGresult* r = PQexec(conn_, (std::string("LISTEN ") + kChannel).c_str());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        if (ok) PQsetnonblocking(conn_, 1);
        return ok;
    }

    void read_payload(const char* payload, Effects& out) const {
        std::istringstream in(payload);
        std::string line;
        if (!std::getline(in, line) || line == origin_) return;
        while (std::getline(in, line)) {
            if (line.size() < 3 || line[1] != ':') continue;
            const std::string id = line.substr(2);
            switch (line[0]) {
                case 'n': out.devices_with_new_entries.push_back(id); break;
                case 'd': out.removed_devices.push_back(id); break;
                case 'w': out.sockets_elsewhere.push_back(id); break;
                case 's':
                    try {
                        out.ended_sessions.push_back(std::stoll(id));
                    } catch (const std::exception&) {
                    }
                    break;
                default: break;
            }
        }
    }

    std::string conninfo_;
    std::string origin_;
    PGconn* conn_ = nullptr;
};

}  // namespace

void PgStore::commit(Tx& tx, const Effects& effects) {
    std::vector<std::string> lines;
    for (const auto& d : effects.devices_with_new_entries) lines.push_back("n:" + d);
    for (const auto& d : effects.removed_devices) lines.push_back("d:" + d);
    for (auto s : effects.ended_sessions) lines.push_back("s:" + std::to_string(s));
    std::string payload = origin_;
    auto send = [&] {
        db_.run("SELECT pg_notify($1, $2)", Params().text(kChannel).text(payload));
        payload = origin_;
    };
    for (const auto& l : lines) {
        if (payload.size() + 1 + l.size() > kMaxPayload) send();
        payload += '\n';
        payload += l;
    }
    if (payload.size() > origin_.size()) send();
    tx.commit();
}

Done PgStore::socket_opened(const std::string& device_id) {
    return guarded(db_, [&]() -> Done {
        db_.run("SELECT pg_notify($1, $2)", Params().text(kChannel).text(origin_ + "\nw:" + device_id));
        return {};
    });
}

std::unique_ptr<ChangeFeed> PgStore::open_feed() { return std::make_unique<PgFeed>(conninfo_, origin_); }

}  // namespace tv::instance::pg
