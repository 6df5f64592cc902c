#include "service/ConnectionPool.h"
#include "service/ReadCache.h"
#include "service/ServiceStore.h"

#include <libpq-fe.h>

#include <poll.h>
#include <time.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <mutex>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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
    PgConnection(const std::string& connectionString, std::chrono::milliseconds statementTimeout)
        : connection_(PQconnectdb(connectionString.c_str())),
          statementTimeout_(std::max<std::chrono::milliseconds::rep>(1, statementTimeout.count())) {
        if (PQstatus(connection_) != CONNECTION_OK) {
            const std::string message = PQerrorMessage(connection_);
            PQfinish(connection_);
            throw StoreError("cannot connect to PostgreSQL: " + Trimmed(message));
        }
        // The server's notices ("relation already exists, skipping") are not for our log.
        PQsetNoticeProcessor(connection_, [](void*, const char*) {}, nullptr);
        LimitStatements();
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
        // Every write to the tables, whoever makes it (another instance, an older one during
        // an upgrade, an administrator's psql), tells the listening instances which key changed,
        // in the writing transaction: they hear of it once it is committed, never before.
        // Names are bytes, a notice's text is not: the key travels in hex behind a letter for
        // its table; "*" (a TRUNCATE) means everything.
        Run("CREATE OR REPLACE FUNCTION lockwarden_store_changed() RETURNS trigger"
            " LANGUAGE plpgsql AS $$"
            " BEGIN"
            "  IF TG_LEVEL = 'STATEMENT' THEN"
            "   PERFORM pg_notify('lockwarden_store', '*');"
            "  ELSIF TG_TABLE_NAME = 'forums' THEN"
            "   IF TG_OP <> 'INSERT' THEN PERFORM pg_notify('lockwarden_store', 'f' || encode(OLD.name, 'hex')); END IF;"
            "   IF TG_OP <> 'DELETE' THEN PERFORM pg_notify('lockwarden_store', 'f' || encode(NEW.name, 'hex')); END IF;"
            "  ELSE"
            "   IF TG_OP <> 'INSERT' THEN PERFORM pg_notify('lockwarden_store', 'c' || encode(OLD.nickname, 'hex')); END IF;"
            "   IF TG_OP <> 'DELETE' THEN PERFORM pg_notify('lockwarden_store', 'c' || encode(NEW.nickname, 'hex')); END IF;"
            "  END IF;"
            "  RETURN NULL;"
            " END $$",
            {});
        Run("DO $$ DECLARE t text; BEGIN"
            " FOREACH t IN ARRAY ARRAY['forums', 'chat_addresses'] LOOP"
            "  IF NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgname = 'lockwarden_changed'"
            "                 AND tgrelid = t::regclass) THEN"
            "   EXECUTE format('CREATE TRIGGER lockwarden_changed AFTER INSERT OR UPDATE OR DELETE"
            " ON %I FOR EACH ROW EXECUTE FUNCTION lockwarden_store_changed()', t);"
            "   EXECUTE format('CREATE TRIGGER lockwarden_emptied AFTER TRUNCATE"
            " ON %I FOR EACH STATEMENT EXECUTE FUNCTION lockwarden_store_changed()', t);"
            "  END IF;"
            " END LOOP;"
            " END $$",
            {});
        Run("SELECT pg_advisory_unlock(74051417)", {});
    }

    // libpq's messages span lines; a log line must not.
    static std::string Trimmed(std::string text) {
        for (char& c : text) {
            if (c == '\n' || c == '\t') c = ' ';
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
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
                prepared_.clear();  // a new session knows none of them, nor the limit
                if (PQstatus(connection_) == CONNECTION_OK) LimitStatements();
            }
        }
    }

private:
    // A statement held by a lock (an administrator's, a long transaction) is cancelled by the
    // server before the request's client gives up, and the request is answered 503.
    void LimitStatements() {
        const std::string sql = "SET statement_timeout = " + std::to_string(statementTimeout_);
        const PgResult result(PQexec(connection_, sql.c_str()));
        if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
            throw StoreError("cannot set the statement timeout: " + Trimmed(PQerrorMessage(connection_)));
        }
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
    long long statementTimeout_;  // milliseconds
    // By the address of the statement's text: each is a literal of this file.
    std::vector<std::pair<const char*, std::string>> prepared_;
};


// The channel of the tables' change notices.
constexpr const char* kChangeChannel = "lockwarden_store";

// A dedicated connection that LISTENs for the change notices and drops what they name from the
// cache. The cache answers from memory only while this connection is known to be listening:
// when it is lost, everything cached is dropped (notices may have been missed) and reads go to
// the database until it listens again.
//
// A notice travels on its own: a client that had another instance's write acknowledged could
// ask here before it arrives. So an answer from memory first waits for a sync, an empty query
// on this connection sent after the request came: the server delivers every notice of a
// transaction committed before that query ahead of its answer. One sync serves every request
// that came while the previous one was under way, so under load they cost a round trip per
// batch, not per request.
class ChangeListener {
public:
    ChangeListener(std::string connectionString, ReadCache& cache, StoreLog log)
        : connectionString_(std::move(connectionString)),
          cache_(cache),
          log_(std::move(log)),
          wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (wake_ < 0) throw StoreError("cannot create the change listener's wake-up descriptor");
        thread_ = std::thread([this] { Run(); });
    }
    ~ChangeListener() {
        stopping_ = true;
        Wake();
        thread_.join();
        ::close(wake_);
    }
    ChangeListener(const ChangeListener&) = delete;
    ChangeListener& operator=(const ChangeListener&) = delete;

    // Waits until every notice committed before the call has been taken in; false when that
    // cannot be known by `deadline` (the connection is lost, or slow): read the database then.
    bool AwaitSync(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(syncMutex_);
        if (!listening_) return false;
        const std::uint64_t needed = WantSync();
        return synced_.wait_until(lock, deadline, [&] { return syncsDone_ >= needed || !listening_; }) &&
               syncsDone_ >= needed;
    }

    // The same without waiting: the mark to reach, and `ready` is called on this thread once it
    // is reached or cannot be (the connection is lost). 0 when not listening.
    std::uint64_t AwaitSync(std::function<void()> ready) {
        std::lock_guard lock(syncMutex_);
        if (!listening_) return 0;
        const std::uint64_t needed = WantSync();
        waiting_.push_back(std::move(ready));
        return needed;
    }

    bool SyncedTo(std::uint64_t mark) {
        std::lock_guard lock(syncMutex_);
        return listening_ && syncsDone_ >= mark;
    }

private:
    // With syncMutex_ held: the number of the first sync sent after now.
    std::uint64_t WantSync() {
        if (!syncWanted_) {
            syncWanted_ = true;
            Wake();
        }
        return syncsSent_ + 1;
    }

    // With syncMutex_ held.
    void Release(std::vector<std::function<void()>>& waiting) {
        released_.insert(released_.end(), std::make_move_iterator(waiting.begin()),
                         std::make_move_iterator(waiting.end()));
        waiting.clear();
    }

    // Calls, outside the lock, everyone waiting for a sync that has ended (or never will).
    void ReleaseWaiting() {
        std::vector<std::function<void()>> ready;
        {
            std::lock_guard lock(syncMutex_);
            ready.swap(released_);
        }
        for (auto& call : ready) call();
    }

    void Wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }

    void SetListening(bool listening) {
        {
            std::lock_guard lock(syncMutex_);
            listening_ = listening;
            syncWanted_ = false;
            Release(waitingForSent_);
            Release(waiting_);
        }
        synced_.notify_all();
        ReleaseWaiting();
    }

    // Serves the connection until it fails, is too slow to answer a sync, or the store stops;
    // the reason.
    std::string Serve(PGconn* connection) {
        auto failed = [&] { return PgConnection::Trimmed(PQerrorMessage(connection)); };
        using Clock = std::chrono::steady_clock;
        constexpr auto kSyncTimeout = std::chrono::seconds(5);
        bool inFlight = false;
        bool held = false;  // a sync is wanted, but the last one went out too recently
        Clock::time_point lastSent{};
        for (;;) {
            pollfd fds[2] = {{PQsocket(connection), POLLIN, 0}, {wake_, POLLIN, 0}};
            const Clock::duration wait = inFlight ? kSyncTimeout
                                         : held ? lastSent + kSyncInterval - Clock::now()
                                                : Clock::duration(-1);
            const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::max(wait, Clock::duration::zero()));
            const timespec timeout{static_cast<time_t>(nanos.count() / 1000000000),
                                   static_cast<long>(nanos.count() % 1000000000)};
            const int ready = ::ppoll(fds, 2, inFlight || held ? &timeout : nullptr, nullptr);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0 && inFlight) return "no answer to a sync within 5 s";
            if (ready < 0 || stopping_) return "stopping";
            if (fds[1].revents) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
            }
            if (fds[0].revents) {
                if (!PQconsumeInput(connection) || PQstatus(connection) != CONNECTION_OK) return failed();
                bool syncEnded = false;
                while (inFlight && !PQisBusy(connection)) {
                    PGresult* result = PQgetResult(connection);
                    if (!result) {
                        syncEnded = true;
                        inFlight = false;
                        break;
                    }
                    PQclear(result);
                }
                // Every notice that came before the sync's end is in: drop first, then say so.
                while (PGnotify* notice = PQnotifies(connection)) {
                    Forget(notice->extra);
                    PQfreemem(notice);
                }
                if (syncEnded) {
                    {
                        std::lock_guard lock(syncMutex_);
                        syncsDone_ = syncsSent_;
                        // Everyone waiting asked before the sync just ended was sent, or
                        // asked for the next one, which goes out below: release the former.
                        Release(waitingForSent_);
                        synced_.notify_all();
                    }
                    ReleaseWaiting();
                }
            }
            held = false;
            if (!inFlight) {
                std::lock_guard lock(syncMutex_);
                if (syncWanted_ && Clock::now() - lastSent < kSyncInterval) {
                    held = true;
                } else if (syncWanted_) {
                    if (!PQsendQuery(connection, "")) return failed();
                    lastSent = Clock::now();
                    syncWanted_ = false;
                    ++syncsSent_;
                    inFlight = true;
                    waitingForSent_.swap(waiting_);  // it was empty: no sync was under way
                }
            }
        }
    }

    // Waits until the socket is ready for `events`; false when stopping, on a timeout
    // (`timeoutMs` >= 0) or when the socket fails.
    bool WaitFor(int socket, short events, int timeoutMs) {
        pollfd fds[2] = {{socket, events, 0}, {wake_, POLLIN, 0}};
        for (;;) {
            const int ready = ::poll(fds, 2, timeoutMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || stopping_ || fds[1].revents) return false;
            return fds[0].revents != 0;  // POLLERR and POLLHUP too: libpq then says what failed
        }
    }

    // Connects without blocking the stop, then LISTENs; null when it could not.
    PGconn* Connect(std::string& error) {
        // Named in pg_stat_activity, so an administrator sees which connection this is.
        const char* keys[] = {"dbname", "application_name", nullptr};
        const char* values[] = {connectionString_.c_str(), "lockwarden-service listener", nullptr};
        PGconn* connection = PQconnectStartParams(keys, values, 1);
        if (!connection) {
            error = "out of memory";
            return nullptr;
        }
        PQsetNoticeProcessor(connection, [](void*, const char*) {}, nullptr);
        auto failed = [&](std::string reason) -> PGconn* {
            error = PgConnection::Trimmed(std::move(reason));
            PQfinish(connection);
            return nullptr;
        };
        constexpr int kStepTimeoutMs = 10000;
        for (PostgresPollingStatusType status = PGRES_POLLING_WRITING;;) {
            if (PQstatus(connection) == CONNECTION_BAD || status == PGRES_POLLING_FAILED) {
                return failed(PQerrorMessage(connection));
            }
            if (status == PGRES_POLLING_OK) break;
            if (!WaitFor(PQsocket(connection), status == PGRES_POLLING_READING ? POLLIN : POLLOUT,
                         kStepTimeoutMs)) {
                return failed(stopping_ ? "stopping" : "no answer from the server");
            }
            status = PQconnectPoll(connection);
        }
        if (!PQsendQuery(connection, (std::string("LISTEN ") + kChangeChannel).c_str())) {
            return failed(PQerrorMessage(connection));
        }
        bool listening = false;
        for (;;) {
            while (PQisBusy(connection)) {
                if (!WaitFor(PQsocket(connection), POLLIN, kStepTimeoutMs) ||
                    !PQconsumeInput(connection)) {
                    return failed(stopping_ ? "stopping" : PQerrorMessage(connection));
                }
            }
            PGresult* result = PQgetResult(connection);
            if (!result) break;
            listening = listening || PQresultStatus(result) == PGRES_COMMAND_OK;
            PQclear(result);
        }
        if (!listening) return failed(PQerrorMessage(connection));
        return connection;
    }

    // One notice: what it names leaves the cache.
    void Forget(const char* payload) {
        const std::string_view text = payload ? payload : "";
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        if (text.size() >= 1 && (text[0] == 'f' || text[0] == 'c') && text.size() % 2 == 1) {
            std::string key(1, text[0]);
            bool valid = true;
            for (std::size_t i = 1; i < text.size() && valid; i += 2) {
                const int high = nibble(text[i]);
                const int low = nibble(text[i + 1]);
                valid = high >= 0 && low >= 0;
                key += static_cast<char>(high * 16 + low);
            }
            if (valid) {
                cache_.Drop(key);
                return;
            }
        }
        // "*", or a notice not of our making: anything may have changed.
        cache_.SetLive(true);
    }

    void Run() {
        using namespace std::chrono_literals;
        auto retryDelay = 100ms;
        bool lostLogged = false;
        while (!stopping_) {
            std::string error;
            PGconn* connection = Connect(error);
            if (connection) {
                cache_.SetLive(true);
                SetListening(true);
                Log("event=store_listening channel=" + std::string(kChangeChannel));
                lostLogged = false;
                retryDelay = 100ms;
                error = Serve(connection);
                PQfinish(connection);
            }
            // Whatever was missed meanwhile is unknown: nothing is answered from memory until
            // a new connection listens.
            cache_.SetLive(false);
            SetListening(false);
            if (stopping_) break;
            if (!lostLogged) {
                Log("event=store_listener_lost reason=\"" + error + "\" retry=on");
                lostLogged = true;
            }
            pollfd wake = {wake_, POLLIN, 0};
            ::poll(&wake, 1, static_cast<int>(retryDelay.count()));
            retryDelay = std::min<std::chrono::milliseconds>(retryDelay * 2, 5000ms);
        }
    }

    void Log(const std::string& line) {
        if (log_) log_(line);
    }

    // At most one sync per this time: the requests that come meanwhile share the next one, which
    // under load saves the round trips' cost for a wait of at most this long.
    static constexpr std::chrono::microseconds kSyncInterval{500};

    const std::string connectionString_;
    ReadCache& cache_;
    StoreLog log_;
    const int wake_;
    std::atomic<bool> stopping_{false};
    std::mutex syncMutex_;
    std::condition_variable synced_;
    bool listening_ = false;
    bool syncWanted_ = false;
    std::uint64_t syncsSent_ = 0;
    std::uint64_t syncsDone_ = 0;
    std::vector<std::function<void()>> waiting_;         // for the next sync to be sent
    std::vector<std::function<void()>> waitingForSent_;  // for the one under way
    std::vector<std::function<void()>> released_;        // to be called
    std::thread thread_;
};

class PostgresStore final : public ServiceStore {
public:
    PostgresStore(const std::string& connectionString, int connections, PostgresCacheOptions cache)
        : cache_(cache.maxAge, cache.budgetBytes) {
        for (int i = 0; i < std::max(1, connections); ++i) {
            auto connection = std::make_unique<PgConnection>(connectionString, cache.statementTimeout);
            if (i == 0) connection->CreateSchema();
            pool_.Add(std::move(connection));
        }
        listener_ = std::make_unique<ChangeListener>(connectionString, cache_, std::move(cache.log));
    }

    void RecordChatAddress(const std::string& nickname, const std::string& address) override {
        const DropAfterWrite drop(cache_, 'c', nickname);
        pool_.Borrow()->Run(
            "INSERT INTO chat_addresses(nickname, address) VALUES($1, convert_from($2, 'UTF8'))"
            " ON CONFLICT(nickname) DO UPDATE SET address = excluded.address, updated = now()",
            {nickname, address});
    }
    std::uint64_t AwaitChanges(std::function<void()> ready) override {
        return listener_->AwaitSync(std::move(ready));
    }

    std::optional<std::string> FetchChatAddress(const std::string& nickname, std::uint64_t mark) override {
        return Read('c', nickname, mark,
                    "SELECT convert_to(address, 'UTF8') FROM chat_addresses WHERE nickname = $1");
    }
    bool CreateForum(const std::string& name, const std::string& datacry) override {
        const DropAfterWrite drop(cache_, 'f', name);
        int affected = 0;
        pool_.Borrow()->Run(
            "INSERT INTO forums(name, datacry) VALUES($1, $2) ON CONFLICT(name) DO NOTHING",
            {name, datacry}, &affected);
        return affected == 1;
    }
    void ReplaceForum(const std::string& name, const std::string& datacry) override {
        const DropAfterWrite drop(cache_, 'f', name);
        pool_.Borrow()->Run(
            "INSERT INTO forums(name, datacry) VALUES($1, $2)"
            " ON CONFLICT(name) DO UPDATE SET datacry = excluded.datacry, updated = now()",
            {name, datacry});
    }
    bool DeleteForum(const std::string& name) override {
        const DropAfterWrite drop(cache_, 'f', name);
        int affected = 0;
        pool_.Borrow()->Run("DELETE FROM forums WHERE name = $1", {name}, &affected);
        return affected == 1;
    }
    std::optional<std::string> FetchForum(const std::string& name, std::uint64_t mark) override {
        return Read('f', name, mark, "SELECT datacry FROM forums WHERE name = $1");
    }
    ConditionalWrite ReplaceForumIf(const std::string& name, const std::string& datacry,
                                    const ForumCondition& condition) override {
        if (condition.kind == ForumCondition::Kind::Absent) {
            return CreateForum(name, datacry) ? ConditionalWrite::Done : ConditionalWrite::ConditionFailed;
        }
        const DropAfterWrite drop(cache_, 'f', name);
        auto connection = pool_.Borrow();
        int affected = 0;
        if (condition.kind == ForumCondition::Kind::Exists) {
            connection->Run("UPDATE forums SET datacry = $2, updated = now() WHERE name = $1",
                            {name, datacry}, &affected);
            return affected == 1 ? ConditionalWrite::Done : ConditionalWrite::ConditionFailed;
        }
        // The stored text has one digest, so at most one of these can match it.
        for (const auto& digest : condition.digests) {
            connection->Run("UPDATE forums SET datacry = $2, updated = now()"
                            " WHERE name = $1 AND encode(sha256(datacry), 'hex') = convert_from($3, 'UTF8')",
                            {name, datacry, digest}, &affected);
            if (affected == 1) return ConditionalWrite::Done;
        }
        return ConditionalWrite::ConditionFailed;
    }
    ConditionalWrite DeleteForumIf(const std::string& name, const ForumCondition& condition) override {
        const DropAfterWrite drop(cache_, 'f', name);
        auto connection = pool_.Borrow();
        int affected = 0;
        switch (condition.kind) {
            case ForumCondition::Kind::Absent:
                return connection->Run("SELECT 1 FROM forums WHERE name = $1", {name})
                           ? ConditionalWrite::ConditionFailed
                           : ConditionalWrite::NotFound;
            case ForumCondition::Kind::Exists:
                connection->Run("DELETE FROM forums WHERE name = $1", {name}, &affected);
                return affected == 1 ? ConditionalWrite::Done : ConditionalWrite::ConditionFailed;
            case ForumCondition::Kind::MatchesOneOf:
                for (const auto& digest : condition.digests) {
                    connection->Run("DELETE FROM forums WHERE name = $1"
                                    " AND encode(sha256(datacry), 'hex') = convert_from($2, 'UTF8')",
                                    {name, digest}, &affected);
                    if (affected == 1) return ConditionalWrite::Done;
                }
                return ConditionalWrite::ConditionFailed;
        }
        return ConditionalWrite::ConditionFailed;
    }

private:
    // A write drops its key once the database has answered, committed or not, before the
    // request is answered: the next read on this instance sees it. (The notice that the write
    // sends reaches this instance too, a little later; the other instances it is for.)
    class DropAfterWrite {
    public:
        DropAfterWrite(ReadCache& cache, char table, const std::string& key)
            : cache_(cache), key_(table + key) {}
        ~DropAfterWrite() { cache_.Drop(key_); }
        DropAfterWrite(const DropAfterWrite&) = delete;
        DropAfterWrite& operator=(const DropAfterWrite&) = delete;

    private:
        ReadCache& cache_;
        std::string key_;
    };

    std::optional<std::string> Read(char table, const std::string& key, std::uint64_t mark,
                                    const char* sql) {
        const std::string cacheKey = table + key;
        auto lookup = cache_.Find(cacheKey, ReadCache::Clock::now());
        if (lookup.hit && mark != 0 && listener_->SyncedTo(mark)) return *lookup.hit;
        if (lookup.hit) {
            // Kept, but perhaps changed by a write acknowledged elsewhere whose notice is still
            // on its way: once the sync is back, what is still kept is current.
            const auto now = ReadCache::Clock::now();
            if (listener_->AwaitSync(now + kSyncWait)) {
                lookup = cache_.Find(cacheKey, now);
                if (lookup.hit) return *lookup.hit;
            } else {
                lookup = {};
            }
        }
        auto value = pool_.Borrow()->Run(sql, {key});
        cache_.Fill(cacheKey, lookup.ticket, value);
        return value;
    }

    // How long a read waits for a sync before it asks the database itself.
    static constexpr std::chrono::milliseconds kSyncWait{1000};

    ReadCache cache_;
    ConnectionPool<PgConnection> pool_;
    // Last: it stops before the cache it drops from goes.
    std::unique_ptr<ChangeListener> listener_;
};

}  // namespace

std::unique_ptr<ServiceStore> OpenPostgresStore(const std::string& connectionString,
                                                int connections, PostgresCacheOptions cache) {
    return std::make_unique<PostgresStore>(connectionString, connections, std::move(cache));
}

}  // namespace lockwarden::service
