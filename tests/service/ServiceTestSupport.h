/*
 * Provides a real lockwarden service for tests: a free loopback port, a helper that runs programs
 * and logs their output, one PostgreSQL cluster for the whole process, and a WebService on a
 * background thread. PostgresCluster's constructor finds the binaries, runs initdb and then pg_ctl
 * start through RunProgram, and records the port only if every step worked. NewDatabase then hands
 * out fresh databases until the static instance is destroyed at exit, which stops the server and
 * deletes its folder. RunningService binds before it starts serving on its thread, and it must
 * call Stop before it joins that thread.
 */
#pragma once

// The real service for tests: an in-process lockwarden-service on a loopback port the system
// picks, storing into SQLite in a test folder or into a throw-away PostgreSQL cluster started
// from Debian's packaged server binaries.

#include "service/WebService.h"

#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lockwarden::test {

// A loopback port free at the moment of asking.
inline int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname then reads back the port it assigned.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// Runs a program with its output into `log`; its exit status, or -1.
inline int RunProgram(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The log is opened for appending, so initdb and pg_ctl start can share setup.log without
        // overwriting each other.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        std::vector<char*> argv;
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // -1 covers a failed fork, a failed wait, and a child ended by a signal.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// One PostgreSQL server for the whole test run, started on first use and stopped at exit.
class PostgresCluster {
public:
    static PostgresCluster& Instance() {
        // A function-local static is built once on the first call, with thread-safe
        // initialisation, and destroyed at program exit.
        static PostgresCluster cluster;
        return cluster;
    }

    // port_ is set only as the constructor's last step, so after any early return it stays empty
    // and reason_ says why.
    bool Available() const { return !port_.empty(); }
    const std::string& Unavailable() const { return reason_; }

    // A new, empty database on the cluster; its connection address.
    std::string NewDatabase() {
        std::lock_guard lock(mutex_);
        // The counter, guarded by mutex_, gives each call a distinct name: t1, t2, and so on.
        const std::string name = "t" + std::to_string(++databases_);
        PGconn* admin = PQconnectdb(Address("postgres").c_str());
        const std::string sql = "CREATE DATABASE " + name;
        PGresult* result = PQexec(admin, sql.c_str());
        const bool created = PQresultStatus(result) == PGRES_COMMAND_OK;
        // The message is copied before PQfinish, which frees the connection that owns it.
        const std::string error = PQerrorMessage(admin);
        PQclear(result);
        PQfinish(admin);
        if (!created) throw std::runtime_error("cannot create a test database: " + error);
        return Address(name);
    }

    ~PostgresCluster() {
        if (!folder_.empty()) {
            if (Available()) {
                // The server is stopped only if it started; immediate mode skips a clean shutdown.
                // The folder is removed either way.
                RunProgram(AsOwner({bin_ + "/pg_ctl", "-D", (folder_ / "data").string(), "-m",
                                    "immediate", "-w", "stop"}),
                           folder_ / "pg_ctl.log");
            }
            std::error_code ec;
            std::filesystem::remove_all(folder_, ec);
        }
    }

private:
    PostgresCluster() {
        bin_ = FindBinaries();
        if (bin_.empty()) {
            reason_ = "PostgreSQL's initdb was not found (install the postgresql package)";
            return;
        }
        // As root, every command gets the runuser prefix, and the folder is handed to the postgres
        // user before initdb runs.
        if (::geteuid() == 0) {
            // initdb refuses to run as root: the cluster belongs to the user the package made.
            const passwd* user = ::getpwnam("postgres");
            if (!user) {
                reason_ = "running as root and there is no postgres user to own a cluster";
                return;
            }
            owner_ = {"runuser", "-u", "postgres", "--"};
            ownerUid_ = user->pw_uid;
            ownerGid_ = user->pw_gid;
        }
        char pattern[] = "/tmp/lockwarden-pg-XXXXXX";
        if (!::mkdtemp(pattern)) {
            reason_ = "cannot create a folder for the cluster";
            return;
        }
        // mkdtemp rewrote the XXXXXX in pattern, so pattern now holds the created path.
        folder_ = pattern;
        if (ownerUid_ && ::chown(folder_.c_str(), *ownerUid_, *ownerGid_) != 0) {
            reason_ = "cannot give the cluster's folder to the postgres user";
            return;
        }
        const auto data = (folder_ / "data").string();
        const auto log = folder_ / "setup.log";
        // Trust authentication lets Address connect as postgres without a password.
        if (RunProgram(AsOwner({bin_ + "/initdb", "-D", data, "-U", "postgres", "--auth=trust",
                                "-E", "UTF8", "--no-sync"}),
                       log) != 0) {
            reason_ = "initdb failed; see " + log.string();
            return;
        }
        const std::string port = std::to_string(FreeLoopbackPort());
        // -k puts the server's Unix socket inside the test folder; listen_addresses limits TCP to
        // loopback.
        const std::string settings = "-p " + port + " -k " + folder_.string() +
                                     " -c listen_addresses=127.0.0.1 -c fsync=off";
        if (RunProgram(AsOwner({bin_ + "/pg_ctl", "-D", data, "-l",
                                (folder_ / "server.log").string(), "-o", settings, "-w", "-t",
                                "60", "start"}),
                       log) != 0) {
            reason_ = "the PostgreSQL server did not start; see " + log.string();
            return;
        }
        // This is the only assignment to port_, which makes Available true.
        port_ = port;
    }

    std::string Address(const std::string& database) const {
        return "postgresql://postgres@127.0.0.1:" + port_ + "/" + database;
    }

    std::vector<std::string> AsOwner(std::vector<std::string> command) const {
        // owner_ is empty unless the constructor ran as root, in which case the command is
        // unchanged.
        command.insert(command.begin(), owner_.begin(), owner_.end());
        return command;
    }

    // `pg_config --bindir` names the server's binaries on Debian; the packaged server
    // versions' folders are the fallback.
    static std::string FindBinaries() {
        std::vector<std::string> candidates;
        if (FILE* pipe = ::popen("pg_config --bindir 2>/dev/null", "r")) {
            char line[512] = {};
            // Only the first output line is used, with trailing newlines and spaces trimmed.
            if (std::fgets(line, sizeof line, pipe)) {
                std::string dir = line;
                while (!dir.empty() && (dir.back() == '\n' || dir.back() == ' ')) dir.pop_back();
                candidates.push_back(dir);
            }
            ::pclose(pipe);
        }
        std::error_code ec;
        std::vector<std::string> packaged;
        // Passing ec means a missing folder yields no entries instead of throwing.
        for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
            packaged.push_back((entry.path() / "bin").string());
        }
        // Reverse lexicographic order: with folders 15 and 16, 16/bin is tried before 15/bin.
        std::sort(packaged.rbegin(), packaged.rend());
        candidates.insert(candidates.end(), packaged.begin(), packaged.end());
        // The pg_config answer comes first; the first folder holding both initdb and pg_ctl wins,
        // and none gives an empty string.
        for (const auto& dir : candidates) {
            if (std::filesystem::exists(dir + "/initdb") && std::filesystem::exists(dir + "/pg_ctl")) {
                return dir;
            }
        }
        return {};
    }

    std::string bin_;
    std::vector<std::string> owner_;
    std::optional<uid_t> ownerUid_;
    std::optional<gid_t> ownerGid_;
    std::filesystem::path folder_;
    std::string port_;
    std::string reason_;
    std::mutex mutex_;
    int databases_ = 0;
};

// A lockwarden-service answering on 127.0.0.1 until the object goes.
class RunningService {
public:
    explicit RunningService(const std::string& database, service::ServiceOptions options = {})
        : RunningService(database, service::OpenStore(database, 2), std::move(options)) {}
    // On a store opened by the test, with settings of its own.
    RunningService(const std::string& database, std::unique_ptr<service::ServiceStore> store,
                   service::ServiceOptions options = {}) {
        // These settings override whatever the caller passed. Port 0 lets the service pick, and
        // Port() reports the result.
        options.host = "127.0.0.1";
        options.port = 0;
        options.database = database;
        options.threads = 16;
        options.databaseConnections = 2;
        service_ = std::make_unique<service::WebService>(
            options, std::move(store),
            [this](const std::string& line) {
                // Lines may arrive from service threads while the test calls Log, hence the lock.
                std::lock_guard lock(logMutex_);
                log_.push_back(line);
            });
        std::string error;
        // Binding happens in the caller's thread, so a bind failure throws from the constructor
        // before any thread exists.
        if (!service_->Bind(error)) throw std::runtime_error(error);
        thread_ = std::thread([this] { service_->Serve(); });
    }
    ~RunningService() {
        // Stop comes before join, which waits for Serve to return on thread_.
        service_->Stop();
        thread_.join();
    }
    // Copying is deleted because the log callback and the serving thread capture this.
    RunningService(const RunningService&) = delete;
    RunningService& operator=(const RunningService&) = delete;

    int Port() const { return service_->Port(); }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(Port()) + "/"; }
    service::WebService& Service() { return *service_; }

    std::vector<std::string> Log() {
        std::lock_guard lock(logMutex_);
        // A copy is returned under the lock, so callers never see the vector while it grows.
        return log_;
    }

private:
    std::unique_ptr<service::WebService> service_;
    std::thread thread_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

}  // namespace lockwarden::test
