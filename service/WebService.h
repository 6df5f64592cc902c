#pragma once

// lockwarden-service: the five requests the program's chat and forums make, answered from a
// ServiceStore over HTTP (or HTTPS). The HTTP side is libmicrohttpd's event loops: a connection
// that waits costs no thread, so slow clients cannot shut others out.

#include "service/ConnectionGuard.h"
#include "service/RequestRules.h"
#include "service/ServiceStore.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

struct MHD_Daemon;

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
    int threads = 4;                // event loops, each serving many connections
    int databaseConnections = 8;
    // A request must arrive whole within this time of its connection's opening (or of the
    // previous answer), and its answer be taken within it again; the connection is closed
    // otherwise. It is also how long a kept-alive connection may stay idle.
    std::chrono::milliseconds requestTimeout{10000};
    int maxConnections = 4096;      // open connections in all
    int maxPerAddress = 32;         // open connections per client address; 0 is no cap
};

// The longest request target (path and query) answered; longer ones get 414. A full forum's
// store request is about 6,100 bytes.
inline constexpr std::size_t kMaxRequestTarget = 8192;
// No request of ours has a body; one of up to this many bytes is read and ignored, a larger one
// gets 413 and the connection is closed.
inline constexpr std::size_t kMaxRequestBody = 4096;

struct ServiceAnswer {
    ServiceAnswer() = default;
    ServiceAnswer(int status_, std::string body_, std::string allow_ = {})
        : status(status_), body(std::move(body_)), allow(std::move(allow_)) {}

    int status = 200;
    std::string body;
    std::string allow;  // the Allow header of a 405
    std::string etag;   // the forum text's entity tag, on a fetch or a store of one
};

// A forum write's conditions as the request's headers gave them (every line of each, joined
// with ", "); nothing when the header was not sent.
struct RequestConditions {
    std::optional<std::string> ifMatch;
    std::optional<std::string> ifNoneMatch;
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
    std::chrono::steady_clock::time_point lastSweep_{};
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

    // The answer to one request, without the HTTP layer. A HEAD is answered as its GET would
    // be, without the body, except that the requests that change the store refuse it.
    // `storeMark` is what the store gave when the request came, for a read it may then answer
    // from memory (ServiceStore::AwaitChanges).
    ServiceAnswer Answer(const std::string& target, const std::string& peerAddress,
                         const std::string& forwardedFor, std::string_view method = "GET",
                         std::size_t bodyBytes = 0, std::uint64_t storeMark = 0,
                         const RequestConditions& conditions = {});
    // The answer to a request refused for its form before it was read whole, logged as any.
    ServiceAnswer Refuse(const RequestRefusal& refusal, const std::string& peerAddress,
                         const std::string& forwardedFor);
    // The cap on open connections in force: --max-connections, or lower to fit the open-file
    // limit. Known once bound.
    int MaxConnections() const { return maxConnections_; }

    // The caller's address: the peer's, or with a trusted proxy in front, the last address
    // in X-Forwarded-For that is not itself a trusted proxy.
    std::optional<std::uint32_t> CallerAddress(const std::string& peerAddress,
                                               const std::string& forwardedFor) const;

    // Binds the listening socket and starts answering on it; false with a reason when it
    // cannot.
    bool Bind(std::string& error);
    int Port() const { return port_; }
    // Returns after Stop(), once the requests being answered are finished (bounded by the
    // request timeout); call after Bind.
    bool Serve();
    void Stop();

private:
    ServiceAnswer Dispatch(const ServiceRequest& request, std::uint32_t caller, std::uint64_t storeMark,
                           const ForumCondition* condition);
    // A GET or HEAD of one of the two read addresses.
    bool IsRead(std::string_view method, const std::string& target) const;
    void Log(const std::string& line);
    bool OpenListeningSocket(std::string& error);
    bool IsTrustedProxy(std::uint32_t address) const;
    void Sweep();
    void Shutdown();

    // The HTTP library's callbacks, in WebService.cpp.
    friend struct HttpCallbacks;

    ServiceOptions options_;
    std::unique_ptr<ServiceStore> store_;
    LogSink log_;
    RateLimiter limiter_;
    std::unique_ptr<ConnectionGuard> guard_;
    MHD_Daemon* daemon_ = nullptr;
    int listenFd_ = -1;
    int port_ = 0;
    int maxConnections_ = 0;
    std::string tlsCertificate_;  // PEM text, as the library wants it
    std::string tlsKey_;
    std::atomic<bool> daemonStarted_{false};
    std::string startupMessages_;  // the library's reasons when it cannot start
    std::thread sweeper_;
    std::mutex stopMutex_;
    std::condition_variable stopChanged_;
    bool stopRequested_ = false;
    bool stopped_ = false;
};

}  // namespace lockwarden::service
