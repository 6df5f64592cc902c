/*
 * Implements ServiceStore on an SQLite database file. SqliteConnection wraps one handle: it opens
 * the file in WAL mode and registers lw_sha256 so that a statement can compare a forum text's
 * digest itself. It can create the two tables, and Run executes its cached prepared statements
 * with blob parameters. SqliteStore fills a ConnectionPool with these handles and borrows one for
 * each operation. The changed-row count of its statements decides each result. OpenStore chooses
 * between this back end and the PostgreSQL one from the location string.
 */
#include "service/ConnectionPool.h"
#include "service/RequestRules.h"
#include "service/ServiceStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace lockwarden::service {

namespace {

class SqliteConnection {
public:
    SqliteConnection(const std::string& path, bool createSchema) {
        // The pool keeps one thread per handle, so SQLite's own per-handle mutex is not needed.
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        // Opening can fail and still leave a handle that must be closed; a null handle means
        // SQLite could not allocate one.
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            db_ = nullptr;
            throw StoreError("cannot open the database " + path + ": " + message);
        }
        // Writers wait for each other instead of failing at once.
        sqlite3_busy_timeout(db_, 10000);
        // The forum texts' digest, so that a conditional write compares it in its own statement.
        sqlite3_create_function(db_, "lw_sha256", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                &Sha256Hex, nullptr, nullptr);
        Execute("PRAGMA journal_mode=WAL");
        Execute("PRAGMA synchronous=NORMAL");
        // Only the pool's first connection creates the tables, so the later ones open a file whose
        // schema already exists.
        if (createSchema) {
            // Names are BLOB keys and compare as raw bytes; updated holds Unix seconds.
            Execute("CREATE TABLE IF NOT EXISTS forums ("
                    " name BLOB PRIMARY KEY, datacry BLOB NOT NULL, updated INTEGER NOT NULL)");
            Execute("CREATE TABLE IF NOT EXISTS chat_addresses ("
                    " nickname BLOB PRIMARY KEY, address TEXT NOT NULL, updated INTEGER NOT NULL)");
        }
    }
    // Statements are finalized before the handle is closed, because sqlite3_close refuses a handle
    // that still has unfinalized statements.
    ~SqliteConnection() {
        for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
        sqlite3_close(db_);
    }
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Runs one prepared statement with blob parameters; gives the first column of the first
    // row, if any, and counts the changed rows.
    std::optional<std::string> Run(const char* sql, std::initializer_list<std::string_view> values,
                                   int* changed = nullptr) {
        // Values bind in order to ?1, ?2 and so on. SQLITE_TRANSIENT makes SQLite copy each one,
        // since the views need not outlive the call.
        sqlite3_stmt* statement = Prepared(sql);
        int index = 1;
        for (const std::string_view value : values) {
            sqlite3_bind_blob(statement, index++, value.data(), static_cast<int>(value.size()),
                              SQLITE_TRANSIENT);
        }
        std::optional<std::string> first;
        int rc = sqlite3_step(statement);
        // Only the first row is read. Setting rc to SQLITE_DONE treats the statement as finished,
        // and the reset below discards any further rows. A NULL column still reports a row, as an
        // empty string.
        if (rc == SQLITE_ROW) {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, 0));
            const int size = sqlite3_column_bytes(statement, 0);
            first = data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
            rc = SQLITE_DONE;
        }
        // The message is taken before the reset. Reset and clear_bindings run even on failure, so
        // the cached statement is ready for the next call.
        const std::string error = rc == SQLITE_DONE ? std::string() : sqlite3_errmsg(db_);
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        if (rc != SQLITE_DONE) throw StoreError("database operation failed: " + error);
        // sqlite3_changes counts the rows of this handle's latest INSERT, UPDATE or DELETE, so
        // callers pass `changed` only with those statements.
        if (changed) *changed = sqlite3_changes(db_);
        return first;
    }

private:
    // lw_sha256(x) is the forum entity tag of x's bytes without its two quotes, the form
    // ForumCondition digests take. A NULL argument hashes as empty.
    static void Sha256Hex(sqlite3_context* context, int, sqlite3_value** values) {
        const auto* data = static_cast<const char*>(sqlite3_value_blob(values[0]));
        const int size = sqlite3_value_bytes(values[0]);
        std::string tag = ForumEntityTag(std::string_view(data ? data : "", data ? static_cast<std::size_t>(size) : 0));
        tag = tag.substr(1, tag.size() - 2);
        sqlite3_result_text(context, tag.data(), static_cast<int>(tag.size()), SQLITE_TRANSIENT);
    }

    void Execute(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string text = message ? message : "unknown error";
            sqlite3_free(message);
            throw StoreError("database set-up failed: " + text);
        }
    }

    // Each statement is prepared once per connection and found again through the same sql pointer.
    // It stays cached until the connection is destroyed.
    sqlite3_stmt* Prepared(const char* sql) {
        for (auto& [text, statement] : statements_) {
            if (text == sql) return statement;
        }
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
            throw StoreError(std::string("cannot prepare a statement: ") + sqlite3_errmsg(db_));
        }
        statements_.emplace_back(sql, statement);
        return statement;
    }

    sqlite3* db_ = nullptr;
    std::vector<std::pair<const char*, sqlite3_stmt*>> statements_;
};

class SqliteStore final : public ServiceStore {
public:
    SqliteStore(const std::string& path, int connections) {
        // At least one connection is opened, even when connections is 0 or less.
        for (int i = 0; i < std::max(1, connections); ++i) {
            pool_.Add(std::make_unique<SqliteConnection>(path, i == 0));
        }
    }

    void RecordChatAddress(const std::string& nickname, const std::string& address) override {
        // Inserts the nickname or overwrites its address; updated is the current Unix time in
        // seconds.
        pool_.Borrow()->Run(
            "INSERT INTO chat_addresses(nickname, address, updated) VALUES(?1, ?2, CAST(strftime('%s', 'now') AS INTEGER))"
            " ON CONFLICT(nickname) DO UPDATE SET address = excluded.address,"
            " updated = excluded.updated",
            {nickname, address});
    }
    // The mark is ignored: with no memory cache there is nothing to wait for.
    std::optional<std::string> FetchChatAddress(const std::string& nickname, std::uint64_t) override {
        return pool_.Borrow()->Run("SELECT address FROM chat_addresses WHERE nickname = ?1",
                                   {nickname});
    }
    bool CreateForum(const std::string& name, const std::string& datacry) override {
        int changed = 0;
        // ON CONFLICT DO NOTHING changes no row for an existing name, so changed is 1 only when
        // the forum is new.
        pool_.Borrow()->Run(
            "INSERT INTO forums(name, datacry, updated) VALUES(?1, ?2, CAST(strftime('%s', 'now') AS INTEGER))"
            " ON CONFLICT(name) DO NOTHING",
            {name, datacry}, &changed);
        return changed == 1;
    }
    void ReplaceForum(const std::string& name, const std::string& datacry) override {
        pool_.Borrow()->Run(
            "INSERT INTO forums(name, datacry, updated) VALUES(?1, ?2, CAST(strftime('%s', 'now') AS INTEGER))"
            " ON CONFLICT(name) DO UPDATE SET datacry = excluded.datacry,"
            " updated = excluded.updated",
            {name, datacry});
    }
    bool DeleteForum(const std::string& name) override {
        int changed = 0;
        pool_.Borrow()->Run("DELETE FROM forums WHERE name = ?1", {name}, &changed);
        return changed == 1;
    }
    std::optional<std::string> FetchForum(const std::string& name, std::uint64_t) override {
        return pool_.Borrow()->Run("SELECT datacry FROM forums WHERE name = ?1", {name});
    }
    ConditionalWrite ReplaceForumIf(const std::string& name, const std::string& datacry,
                                    const ForumCondition& condition) override {
        // Absent is a plain create. It returns before a connection is borrowed here, since
        // CreateForum borrows its own.
        if (condition.kind == ForumCondition::Kind::Absent) {
            return CreateForum(name, datacry) ? ConditionalWrite::Done : ConditionalWrite::ConditionFailed;
        }
        auto connection = pool_.Borrow();
        int changed = 0;
        // The update touches only an existing row, so 0 changed rows means there was no forum.
        if (condition.kind == ForumCondition::Kind::Exists) {
            connection->Run("UPDATE forums SET datacry = ?2, updated = CAST(strftime('%s', 'now') AS INTEGER)"
                            " WHERE name = ?1",
                            {name, datacry}, &changed);
            return changed == 1 ? ConditionalWrite::Done : ConditionalWrite::ConditionFailed;
        }
        // The stored text has one digest, so at most one of these can match it.
        for (const auto& digest : condition.digests) {
            // Each digest gets its own statement that checks and writes in one step; an empty list
            // writes nothing. The CAST turns the blob-bound digest into text, because a blob never
            // equals the text that lw_sha256 returns.
            connection->Run("UPDATE forums SET datacry = ?2, updated = CAST(strftime('%s', 'now') AS INTEGER)"
                            " WHERE name = ?1 AND lw_sha256(datacry) = CAST(?3 AS TEXT)",
                            {name, datacry, digest}, &changed);
            if (changed == 1) return ConditionalWrite::Done;
        }
        return ConditionalWrite::ConditionFailed;
    }
    ConditionalWrite DeleteForumIf(const std::string& name, const ForumCondition& condition) override {
        auto connection = pool_.Borrow();
        int changed = 0;
        switch (condition.kind) {
            case ForumCondition::Kind::Absent:
                // An existing forum fails the Absent condition. A missing one is NotFound, as
                // there is nothing to delete. SELECT 1 yields a value only when the row exists.
                return connection->Run("SELECT 1 FROM forums WHERE name = ?1", {name})
                           ? ConditionalWrite::ConditionFailed
                           : ConditionalWrite::NotFound;
            case ForumCondition::Kind::Exists:
                connection->Run("DELETE FROM forums WHERE name = ?1", {name}, &changed);
                // Unlike DeleteForum, which reports false, a missing forum here gives
                // ConditionFailed.
                return changed == 1 ? ConditionalWrite::Done : ConditionalWrite::ConditionFailed;
            case ForumCondition::Kind::MatchesOneOf:
                for (const auto& digest : condition.digests) {
                    connection->Run("DELETE FROM forums WHERE name = ?1 AND lw_sha256(datacry) = CAST(?2 AS TEXT)",
                                    {name, digest}, &changed);
                    if (changed == 1) return ConditionalWrite::Done;
                }
                return ConditionalWrite::ConditionFailed;
        }
        // Reached only for a kind value outside the enum's three named values.
        return ConditionalWrite::ConditionFailed;
    }

private:
    ConnectionPool<SqliteConnection> pool_;
};

}  // namespace

std::unique_ptr<ServiceStore> OpenSqliteStore(const std::string& path, int connections) {
    return std::make_unique<SqliteStore>(path, connections);
}

std::unique_ptr<ServiceStore> OpenStore(const std::string& where, int connections, StoreLog log,
                                        std::chrono::milliseconds statementTimeout) {
    // The prefix test is case-sensitive. Only the PostgreSQL store receives the log and the
    // statement timeout; the SQLite store takes neither.
    if (where.starts_with("postgresql://") || where.starts_with("postgres://")) {
        PostgresCacheOptions cache;
        cache.statementTimeout = statementTimeout;
        cache.log = std::move(log);
        return OpenPostgresStore(where, connections, std::move(cache));
    }
    return OpenSqliteStore(where, connections);
}

}  // namespace lockwarden::service
