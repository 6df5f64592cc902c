#include "service/ConnectionPool.h"
#include "service/ServiceStore.h"

#include <libpq-fe.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

namespace lockwarden::service {

namespace {

class PgResult {
public:
    explicit PgResult(PGresult* result) : result_(result) {}
    ~PgResult() { PQclear(result_); }
    PgResult(const PgResult&) = delete;
    PgResult& operator=(const PgResult&) = delete;
    PGresult* get() const { return result_; }

private:
    PGresult* result_;
};

class PgConnection {
public:
    explicit PgConnection(const std::string& connectionString)
        : connection_(PQconnectdb(connectionString.c_str())) {
        if (PQstatus(connection_) != CONNECTION_OK) {
            const std::string message = PQerrorMessage(connection_);
            PQfinish(connection_);
            throw StoreError("cannot connect to PostgreSQL: " + Trimmed(message));
        }
        // The server's notices ("relation already exists, skipping") are not for our log.
        PQsetNoticeProcessor(connection_, [](void*, const char*) {}, nullptr);
    }
    ~PgConnection() { PQfinish(connection_); }
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    void CreateSchema() {
        // Several instances may start together; the lock keeps their CREATE TABLEs from racing
        // in the catalogue.
        Run("SELECT pg_advisory_lock(74051417)", {});
        Run("CREATE TABLE IF NOT EXISTS forums ("
            " name BYTEA PRIMARY KEY, datacry BYTEA NOT NULL,"
            " updated TIMESTAMPTZ NOT NULL DEFAULT now())",
            {});
        Run("CREATE TABLE IF NOT EXISTS chat_addresses ("
            " nickname BYTEA PRIMARY KEY, address TEXT NOT NULL,"
            " updated TIMESTAMPTZ NOT NULL DEFAULT now())",
            {});
        Run("SELECT pg_advisory_unlock(74051417)", {});
    }

    // Values are sent as binary parameters, so bytes reach the bytea columns unchanged and no
    // value is ever part of the SQL text. Gives the first column of the first row, if any, and
    // the count of affected rows.
    std::optional<std::string> Run(const char* sql, std::initializer_list<std::string_view> values,
                                   int* affected = nullptr) {
        // A connection dropped by the server (restart, fail-over) is tried once more.
        for (int attempt = 0;; ++attempt) {
            try {
                return RunOnce(sql, values, affected);
            } catch (const StoreError&) {
                if (attempt > 0 || PQstatus(connection_) == CONNECTION_OK) throw;
                PQreset(connection_);
                prepared_.clear();  // a new session knows none of them
            }
        }
    }

private:
    // libpq's messages span lines; a log line must not.
    static std::string Trimmed(std::string text) {
        for (char& c : text) {
            if (c == '\n' || c == '\t') c = ' ';
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    }

    std::optional<std::string> RunOnce(const char* sql,
                                       std::initializer_list<std::string_view> values,
                                       int* affected) {
        std::vector<const char*> data;
        std::vector<int> lengths;
        std::vector<int> formats;
        for (const std::string_view value : values) {
            data.push_back(value.data());
            lengths.push_back(static_cast<int>(value.size()));
            formats.push_back(1);
        }
        const PgResult result(PQexecPrepared(connection_, Prepared(sql, static_cast<int>(data.size())),
                                             static_cast<int>(data.size()), data.data(),
                                             lengths.data(), formats.data(), 1));
        const ExecStatusType status = PQresultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            throw StoreError("database operation failed: " +
                             Trimmed(PQerrorMessage(connection_)));
        }
        if (affected) {
            const std::string count = PQcmdTuples(result.get());
            *affected = count.empty() ? 0 : std::stoi(count);
        }
        if (status == PGRES_TUPLES_OK && PQntuples(result.get()) > 0 && PQnfields(result.get()) > 0) {
            return std::string(PQgetvalue(result.get(), 0, 0),
                               static_cast<std::size_t>(PQgetlength(result.get(), 0, 0)));
        }
        return std::nullopt;
    }

    // Each statement is parsed and planned once per session, not once per request: for the
    // short lookups the service makes, that was most of the server's work.
    const char* Prepared(const char* sql, int parameters) {
        for (const auto& [text, name] : prepared_) {
            if (text == sql) return name.c_str();
        }
        std::string name = "lw" + std::to_string(prepared_.size());
        const PgResult result(PQprepare(connection_, name.c_str(), sql, parameters, nullptr));
        if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
            throw StoreError("cannot prepare a statement: " + Trimmed(PQerrorMessage(connection_)));
        }
        prepared_.emplace_back(sql, std::move(name));
        return prepared_.back().second.c_str();
    }

    PGconn* connection_;
    // By the address of the statement's text: each is a literal of this file.
    std::vector<std::pair<const char*, std::string>> prepared_;
};

class PostgresStore final : public ServiceStore {
public:
    PostgresStore(const std::string& connectionString, int connections) {
        for (int i = 0; i < std::max(1, connections); ++i) {
            auto connection = std::make_unique<PgConnection>(connectionString);
            if (i == 0) connection->CreateSchema();
            pool_.Add(std::move(connection));
        }
    }

    void RecordChatAddress(const std::string& nickname, const std::string& address) override {
        pool_.Borrow()->Run(
            "INSERT INTO chat_addresses(nickname, address) VALUES($1, convert_from($2, 'UTF8'))"
            " ON CONFLICT(nickname) DO UPDATE SET address = excluded.address, updated = now()",
            {nickname, address});
    }
    std::optional<std::string> FetchChatAddress(const std::string& nickname) override {
        return pool_.Borrow()->Run(
            "SELECT convert_to(address, 'UTF8') FROM chat_addresses WHERE nickname = $1",
            {nickname});
    }
    bool CreateForum(const std::string& name, const std::string& datacry) override {
        int affected = 0;
        pool_.Borrow()->Run(
            "INSERT INTO forums(name, datacry) VALUES($1, $2) ON CONFLICT(name) DO NOTHING",
            {name, datacry}, &affected);
        return affected == 1;
    }
    void ReplaceForum(const std::string& name, const std::string& datacry) override {
        pool_.Borrow()->Run(
            "INSERT INTO forums(name, datacry) VALUES($1, $2)"
            " ON CONFLICT(name) DO UPDATE SET datacry = excluded.datacry, updated = now()",
            {name, datacry});
    }
    bool DeleteForum(const std::string& name) override {
        int affected = 0;
        pool_.Borrow()->Run("DELETE FROM forums WHERE name = $1", {name}, &affected);
        return affected == 1;
    }
    std::optional<std::string> FetchForum(const std::string& name) override {
        return pool_.Borrow()->Run("SELECT datacry FROM forums WHERE name = $1", {name});
    }

private:
    ConnectionPool<PgConnection> pool_;
};

}  // namespace

std::unique_ptr<ServiceStore> OpenPostgresStore(const std::string& connectionString,
                                                int connections) {
    return std::make_unique<PostgresStore>(connectionString, connections);
}

}  // namespace lockwarden::service
