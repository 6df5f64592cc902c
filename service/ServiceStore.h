#pragma once

// Where the service keeps chat addresses and forum texts. Two back ends: SQLite for one
// machine, PostgreSQL for several service instances behind a load balancer. Values go to the
// database only as bound parameters; names and texts are kept as raw bytes.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace lockwarden::service {

// The database could not be reached or refused an operation. Its text is for the log only.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ServiceStore {
public:
    virtual ~ServiceStore() = default;

    virtual void RecordChatAddress(const std::string& nickname, const std::string& address) = 0;
    virtual std::optional<std::string> FetchChatAddress(const std::string& nickname) = 0;

    // False when a forum of that name already exists; it is left untouched.
    virtual bool CreateForum(const std::string& name, const std::string& datacry) = 0;
    // Stores the text whether or not the forum existed.
    virtual void ReplaceForum(const std::string& name, const std::string& datacry) = 0;
    // False when there was no such forum.
    virtual bool DeleteForum(const std::string& name) = 0;
    virtual std::optional<std::string> FetchForum(const std::string& name) = 0;
};

// "postgresql://..." or "postgres://..." (a libpq connection string) opens PostgreSQL; anything
// else is the path of an SQLite database file, created when missing. `connections` is how many
// requests may use the database at the same time.
std::unique_ptr<ServiceStore> OpenStore(const std::string& where, int connections);

std::unique_ptr<ServiceStore> OpenSqliteStore(const std::string& path, int connections);
std::unique_ptr<ServiceStore> OpenPostgresStore(const std::string& connectionString, int connections);

}  // namespace lockwarden::service
