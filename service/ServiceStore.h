#pragma once

// Where the service keeps chat addresses and forum texts. Two back ends: SQLite for one
// machine, PostgreSQL for several service instances behind a load balancer. Values go to the
// database only as bound parameters; names and texts are kept as raw bytes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lockwarden::service {

// The database could not be reached or refused an operation. Its text is for the log only.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The condition of a forum write, from the request's If-Match or If-None-Match: the stored
// text must have one of these digests (lower-case hex SHA-256, as ForumEntityTag spells them
// without the quotes), must exist at all, or must not exist.
struct ForumCondition {
    enum class Kind { MatchesOneOf, Exists, Absent };
    Kind kind = Kind::Exists;
    std::vector<std::string> digests;
};

enum class ConditionalWrite { Done, ConditionFailed, NotFound };

class ServiceStore {
public:
    virtual ~ServiceStore() = default;

    // A store that keeps answers in memory, kept current by notices of the changes made
    // elsewhere, must not answer from memory before the notices of every change committed
    // before the request came are in. Asked when a read request comes, it gives a mark and
    // calls `ready` (on a thread of its own, soon) once it is that far; a fetch given the mark
    // may then answer from memory at once. 0, and no call: nothing to wait for. A fetch
    // without a mark waits for itself.
    virtual std::uint64_t AwaitChanges(std::function<void()> ready) {
        (void)ready;
        return 0;
    }

    virtual void RecordChatAddress(const std::string& nickname, const std::string& address) = 0;
    virtual std::optional<std::string> FetchChatAddress(const std::string& nickname,
                                                        std::uint64_t mark = 0) = 0;

    // False when a forum of that name already exists; it is left untouched.
    virtual bool CreateForum(const std::string& name, const std::string& datacry) = 0;
    // Stores the text whether or not the forum existed.
    virtual void ReplaceForum(const std::string& name, const std::string& datacry) = 0;
    // False when there was no such forum.
    virtual bool DeleteForum(const std::string& name) = 0;
    virtual std::optional<std::string> FetchForum(const std::string& name, std::uint64_t mark = 0) = 0;

    // The write or deletion only when `condition` holds at that moment, checked and done in
    // one statement, so that a write in between cannot slip through. NotFound only for a
    // deletion of a forum that does not exist whose condition did not ask for one.
    virtual ConditionalWrite ReplaceForumIf(const std::string& name, const std::string& datacry,
                                            const ForumCondition& condition) = 0;
    virtual ConditionalWrite DeleteForumIf(const std::string& name, const ForumCondition& condition) = 0;
};

// A store's events worth a log line (key=value pairs, never a value of the store).
using StoreLog = std::function<void(const std::string& line)>;

// What a PostgreSQL store keeps in memory of what it read. Other instances' writes reach it as
// notifications; `maxAge` bounds how long an answer may be kept should one be lost unseen.
struct PostgresCacheOptions {
    // Each statement's limit (statement_timeout), below the service's request timeout, so that
    // a request held by a lock is answered 503 instead of left unanswered.
    std::chrono::milliseconds statementTimeout{8000};
    std::chrono::milliseconds maxAge{1000};
    std::size_t budgetBytes = 64u << 20;
    StoreLog log;
};

// "postgresql://..." or "postgres://..." (a libpq connection string) opens PostgreSQL; anything
// else is the path of an SQLite database file, created when missing. `connections` is how many
// requests may use the database at the same time.
// `statementTimeout` bounds each PostgreSQL statement (see PostgresCacheOptions).
std::unique_ptr<ServiceStore> OpenStore(const std::string& where, int connections,
                                        StoreLog log = {},
                                        std::chrono::milliseconds statementTimeout = std::chrono::milliseconds(8000));

std::unique_ptr<ServiceStore> OpenSqliteStore(const std::string& path, int connections);
std::unique_ptr<ServiceStore> OpenPostgresStore(const std::string& connectionString, int connections,
                                                PostgresCacheOptions cache = {});

}  // namespace lockwarden::service
