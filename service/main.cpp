// lockwarden-service: the web service that the chat's address exchange and the private forums
// use. With no argument it serves on 127.0.0.1:8080 and keeps its data in SQLite below
// $XDG_DATA_HOME; docs/service.md tells how to run it for others.

#include "platform/XdgFolders.h"
#include "service/WebService.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <system_error>
#include <thread>

namespace {

using namespace lockwarden::service;

bool ParseListen(const std::string& text, ServiceOptions& options) {
    std::string host;
    std::string port;
    if (text.starts_with('[')) {
        const auto close = text.find("]:");
        if (close == std::string::npos) return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos) return false;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // The port may only be one to five digits, so std::stoi below cannot throw or overflow;
    // "99999" gets through here and is refused by the 65535 test.
    if (host.empty() || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const int number = std::stoi(port);
    if (number > 65535) return false;
    options.host = host;
    options.port = number;
    return true;
}

// Used only when --db is not given; create_directories makes the missing parents too, and both
// calls throw std::filesystem::filesystem_error on failure, which main reports.
std::string DefaultDatabase() {
    const auto folder = lockwarden::XdgDataHome() / "lockwarden-service";
    std::filesystem::create_directories(folder);
    // Replaces the folder's permissions with owner read, write and search only, so other users
    // cannot list or open the database.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    return (folder / "service.db").string();
}

// Every line, the service's own events and each request's, starts with the time.
void LogLine(const std::string& line) {
    // Shared by every thread that logs; the line is formatted before locking, and only the write
    // is serialized, so lines from different event loops never interleave.
    static std::mutex mutex;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char time[40];
    // The prefix "time=YYYY-MM-DDTHH:MM:SSZ " is 26 characters, within the 40-byte buffer; its
    // trailing space separates it from the caller's key=value pairs.
    std::strftime(time, sizeof time, "time=%Y-%m-%dT%H:%M:%SZ ", &utc);
    const std::string text = time + line + "\n";
    std::lock_guard lock(mutex);
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

// Steps in order: parse and check the options, block the stop signals, raise the file limit, open
// the store, bind, log the start, then serve until a signal; the exit code is 2 for bad options or
// a failed start, 1 when serving fails, 0 after a clean stop.
int main(int argc, char** argv) {
    CLI::App app{"Serve the chat address exchange and the private forums of Lockwarden.",
                 "lockwarden-service"};
    ServiceOptions options;
    std::string listen = "127.0.0.1:8080";
    std::vector<std::string> proxies;
    app.add_option("--listen", listen, "Address and port to serve on (ADDR:PORT)")
        ->capture_default_str();
    app.add_option("--db", options.database,
                   "SQLite database file, or postgresql://... to share one database between "
                   "several instances (default: $XDG_DATA_HOME/lockwarden-service/service.db)");
    app.add_option("--base-path", options.basePath, "Path the requests are served below")
        ->capture_default_str();
    app.add_option("--trusted-proxy", proxies,
                   "IPv4 network (CIDR) of a reverse proxy whose X-Forwarded-For is believed; "
                   "may be given several times");
    app.add_option("--tls-cert", options.tlsCertificate, "PEM certificate chain: serve HTTPS");
    app.add_option("--tls-key", options.tlsKey, "PEM private key of --tls-cert");
    app.add_option("--rate-limit", options.rateLimit,
                   "Requests per second allowed per caller address (0: no limit)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--threads", options.threads,
                   "Threads answering requests, each serving many connections")
        ->check(CLI::Range(1, 4096))
        ->capture_default_str();
    // The option is shown and taken in whole seconds (the 10000 ms default becomes 10) and is
    // turned back into a duration only after parsing.
    int requestTimeout = static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(options.requestTimeout).count());
    app.add_option("--request-timeout", requestTimeout,
                   "Seconds a request has to arrive whole, and its answer to be taken; also how "
                   "long a kept-alive connection may stay idle")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    app.add_option("--max-connections", options.maxConnections, "Open connections in all")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    app.add_option("--max-per-address", options.maxPerAddress,
                   "Open connections per client address (0: no cap; trusted proxies are exempt)")
        ->check(CLI::Range(0, 1000000))
        ->capture_default_str();
    app.add_option("--db-connections", options.databaseConnections,
                   "Database connections shared by the requests")
        ->check(CLI::Range(1, 1024))
        ->capture_default_str();
    // Returns from main at once on --help or on an option that fails to parse or check.
    CLI11_PARSE(app, argc, argv);

    auto fail = [](const std::string& message) {
        std::cerr << "lockwarden-service: " << message << "\n";
        return 2;
    };
    options.requestTimeout = std::chrono::seconds(requestTimeout);
    if (!ParseListen(listen, options)) return fail("--listen wants ADDR:PORT, e.g. 127.0.0.1:8080");
    for (const auto& text : proxies) {
        const auto cidr = Cidr::Parse(text);
        if (!cidr) return fail("--trusted-proxy wants an IPv4 network such as 10.0.0.0/8: " + text);
        options.trustedProxies.push_back(*cidr);
    }
    // A certificate without its key, or a key without its certificate, is refused; both empty
    // means plain HTTP.
    if (options.tlsCertificate.empty() != options.tlsKey.empty()) {
        return fail("--tls-cert and --tls-key go together");
    }
    // Gives the base path its leading and trailing slash, so "api" becomes "/api/" and "/" stays
    // as it is.
    if (!options.basePath.starts_with('/')) options.basePath.insert(0, "/");
    if (!options.basePath.ends_with('/')) options.basePath += '/';

    // The signals are taken by one thread of our own, so that a request being answered is
    // finished before the service stops.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before any thread starts, so every thread made afterwards inherits the mask and only
    // the stopper's sigwait receives SIGINT or SIGTERM, instead of the process ending in the
    // middle of a request.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, a write to a connection the client closed fails with an error rather
    // than ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Each connection is a file descriptor, and 1024, the usual soft limit, is too few for a
    // server; the hard limit is what the administrator allows.
    rlimit files{};
    // The soft limit is raised to the hard one; an unlimited hard limit is replaced by 2^20
    // (1048576). A failing setrlimit is ignored and the lower limit stays in force.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max == RLIM_INFINITY ? rlim_t{1} << 20 : files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    std::unique_ptr<ServiceStore> store;
    try {
        // The 8/10 below turns the default 10-second timeout into an 8-second limit on statements.
        if (options.database.empty()) options.database = DefaultDatabase();
        // A statement is cancelled well before the request's time is up, so that its 503 still
        // reaches a client that waits as long as the service lets it.
        store = OpenStore(options.database, options.databaseConnections, LogLine,
                          options.requestTimeout * 8 / 10);
    } catch (const StoreError& e) {
        return fail(e.what());
    } catch (const std::filesystem::filesystem_error& e) {
        return fail("cannot create the data folder: " + e.path1().string() + ": " +
                    e.code().message());
    }

    WebService service(options, std::move(store), LogLine);
    std::string error;
    if (!service.Bind(error)) return fail(error);
    // The "postgres" prefix only chooses the store name written in the start line.
    const bool postgres = options.database.starts_with("postgres");
    LogLine("event=started listen=" + options.host + ":" + std::to_string(service.Port()) +
            " base=" + options.basePath + " store=" + (postgres ? "postgresql" : "sqlite") +
            (options.tlsCertificate.empty() ? " tls=off" : " tls=on") +
            " threads=" + std::to_string(options.threads) +
            " request_timeout=" + std::to_string(requestTimeout) +
            " max_connections=" + std::to_string(service.MaxConnections()) +
            " max_per_address=" + std::to_string(options.maxPerAddress));

    // The stopper holds the service by reference, which is sound because it is joined before main
    // returns and the service is destroyed; the signal set is copied.
    std::thread stopper([&service, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        LogLine(std::string("event=stopping signal=") + (signal == SIGINT ? "INT" : "TERM"));
        service.Stop();
    });
    const bool served = service.Serve();
    // Serve() only returns early on a failure; wake the stopper so it can be joined.
    if (!served) pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return served ? 0 : 1;
}
