#pragma once

// lockwarden-service: the five requests the program's chat and forums make, answered from a
// ServiceStore over HTTP (or HTTPS).

#include "service/RequestRules.h"
#include "service/ServiceStore.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace httplib {
class Server;
}

namespace lockwarden::service {

struct ServiceOptions {
    std::string host = "127.0.0.1";
    int port = 8080;                // 0: any free port (see WebService::Port)
    std::string basePath = "/";     // always begins and ends with '/'
    std::string database;           // SQLite file or postgresql:// address
    std::vector<Cidr> trustedProxies;
    std::string tlsCertificate;
    std::string tlsKey;
    int rateLimit = 0;              // requests per second per caller; 0 is no limit
    int threads = 96;               // connections served at the same time
    int databaseConnections = 8;
};

struct ServiceAnswer {
    int status = 200;
    std::string body;
};

// Requests per second per caller address: a bucket of `rate` tokens refilled continuously.
class RateLimiter {
public:
    explicit RateLimiter(int rate) : rate_(rate) {}
    bool Allow(const std::string& caller, std::chrono::steady_clock::time_point now);

private:
    struct Bucket {
        double tokens;
        std::chrono::steady_clock::time_point last;
    };
    int rate_;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
};

// One log line per request on standard error, key=value pairs; values are never logged (the
// encrypted forum text least of all), only what kind of request it was and how it ended.
using LogSink = std::function<void(const std::string& line)>;

class WebService {
public:
    WebService(ServiceOptions options, std::unique_ptr<ServiceStore> store, LogSink log = {});
    ~WebService();
    WebService(const WebService&) = delete;
    WebService& operator=(const WebService&) = delete;

    // The answer to one GET, without the HTTP layer: what the tests and the fuzz target drive.
    ServiceAnswer Answer(const std::string& target, const std::string& peerAddress,
                         const std::string& forwardedFor);

    // The caller's address: the peer's, or with a trusted proxy in front, the last address
    // in X-Forwarded-For that is not itself a trusted proxy.
    std::optional<std::uint32_t> CallerAddress(const std::string& peerAddress,
                                               const std::string& forwardedFor) const;

    // Binds the listening socket; false with a reason when it cannot.
    bool Bind(std::string& error);
    int Port() const { return port_; }
    // Serves until Stop(); call after Bind.
    bool Serve();
    void Stop();

private:
    ServiceAnswer Dispatch(const ServiceRequest& request, std::uint32_t caller);
    void Log(const std::string& line);

    ServiceOptions options_;
    std::unique_ptr<ServiceStore> store_;
    LogSink log_;
    RateLimiter limiter_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    // Whether Serve() runs, and whether Stop() came first: a Stop() before the accept loop
    // started must keep it from starting, or it would wait in accept for good.
    std::mutex stateMutex_;
    bool serving_ = false;
    bool stopped_ = false;
};

}  // namespace lockwarden::service
