#include "service/WebService.h"

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>

namespace lockwarden::service {

namespace {

const char* KindName(RequestKind kind) {
    switch (kind) {
        case RequestKind::RegisterChatAddress: return "register_chat_address";
        case RequestKind::FetchChatAddress: return "fetch_chat_address";
        case RequestKind::StoreForum: return "store_forum";
        case RequestKind::DeleteForum: return "delete_forum";
        case RequestKind::FetchForum: return "fetch_forum";
    }
    return "unknown";
}

// A log value in double quotes with nothing in it that could break the line.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            out += '?';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

bool RateLimiter::Allow(const std::string& caller, std::chrono::steady_clock::time_point now) {
    if (rate_ <= 0) return true;
    std::lock_guard lock(mutex_);
    // Callers that went quiet are forgotten, so the table cannot grow without bound.
    if (buckets_.size() > 100000) {
        std::erase_if(buckets_, [&](const auto& entry) {
            return now - entry.second.last > std::chrono::seconds(2);
        });
    }
    auto [it, added] = buckets_.try_emplace(caller, Bucket{static_cast<double>(rate_), now});
    Bucket& bucket = it->second;
    if (!added) {
        const double elapsed = std::chrono::duration<double>(now - bucket.last).count();
        bucket.tokens = std::min(static_cast<double>(rate_), bucket.tokens + elapsed * rate_);
        bucket.last = now;
    }
    if (bucket.tokens < 1.0) return false;
    bucket.tokens -= 1.0;
    return true;
}

WebService::WebService(ServiceOptions options, std::unique_ptr<ServiceStore> store, LogSink log)
    : options_(std::move(options)),
      store_(std::move(store)),
      log_(std::move(log)),
      limiter_(options_.rateLimit) {}

WebService::~WebService() = default;

void WebService::Log(const std::string& line) {
    if (log_) log_(line);
}

std::optional<std::uint32_t> WebService::CallerAddress(const std::string& peerAddress,
                                                       const std::string& forwardedFor) const {
    const auto peer = ParseIPv4(peerAddress);
    if (!peer) return std::nullopt;
    auto trusted = [this](std::uint32_t address) {
        for (const Cidr& proxy : options_.trustedProxies) {
            if (proxy.Contains(address)) return true;
        }
        return false;
    };
    if (!trusted(*peer) || forwardedFor.empty()) return peer;
    // Each proxy appends the address it saw; walking back from the end, the first address that
    // is not one of our proxies is the caller. Whatever stands before it was said by the caller
    // and proves nothing.
    std::vector<std::string> hops;
    std::size_t begin = 0;
    while (begin <= forwardedFor.size()) {
        std::size_t comma = forwardedFor.find(',', begin);
        if (comma == std::string::npos) comma = forwardedFor.size();
        std::string hop = forwardedFor.substr(begin, comma - begin);
        const auto first = hop.find_first_not_of(" \t");
        hop = first == std::string::npos ? "" : hop.substr(first, hop.find_last_not_of(" \t") - first + 1);
        hops.push_back(std::move(hop));
        begin = comma + 1;
    }
    std::optional<std::uint32_t> caller = peer;
    for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
        caller = ParseIPv4(*hop);
        if (!caller || !trusted(*caller)) return caller;
    }
    return caller;
}

ServiceAnswer WebService::Answer(const std::string& target, const std::string& peerAddress,
                                 const std::string& forwardedFor) {
    const auto started = std::chrono::steady_clock::now();
    const auto caller = CallerAddress(peerAddress, forwardedFor);
    const std::string callerText = caller ? FormatIPv4(*caller) : Quoted(peerAddress);

    ServiceAnswer answer;
    std::string what;
    if (!limiter_.Allow(callerText, started)) {
        answer = {429, "too many requests\n"};
        what = "request=limited";
    } else {
        auto parsed = ParseServiceRequest(target, options_.basePath);
        if (auto* refusal = std::get_if<RequestRefusal>(&parsed)) {
            answer = {refusal->status, refusal->reason + "\n"};
            what = "request=refused reason=" + Quoted(refusal->reason);
        } else {
            const auto& request = std::get<ServiceRequest>(parsed);
            what = std::string("request=") + KindName(request.kind);
            if (!caller && request.kind == RequestKind::RegisterChatAddress) {
                answer = {400, "the caller has no IPv4 address\n"};
            } else {
                try {
                    answer = Dispatch(request, caller.value_or(0));
                } catch (const StoreError& e) {
                    answer = {503, "storage unavailable\n"};
                    what += " error=" + Quoted(e.what());
                }
            }
        }
    }
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
    Log("caller=" + callerText + " " + what + " status=" + std::to_string(answer.status) +
        " us=" + std::to_string(micros));
    return answer;
}

ServiceAnswer WebService::Dispatch(const ServiceRequest& request, std::uint32_t caller) {
    switch (request.kind) {
        case RequestKind::RegisterChatAddress: {
            const std::string address = FormatIPv4(caller);
            store_->RecordChatAddress(request.name, address);
            return {200, address + "\n"};
        }
        case RequestKind::FetchChatAddress: {
            const auto address = store_->FetchChatAddress(request.name);
            if (!address) return {404, "not found\n"};
            return {200, *address + "\n"};
        }
        case RequestKind::StoreForum:
            // A new forum never replaces one that exists: two groups choosing the same name
            // must not wipe out each other's text.
            if (request.isNew) {
                if (!store_->CreateForum(request.name, request.datacry)) {
                    return {409, "a forum of that name exists\n"};
                }
            } else {
                store_->ReplaceForum(request.name, request.datacry);
            }
            return {200, "stored\n"};
        case RequestKind::DeleteForum:
            if (!store_->DeleteForum(request.name)) return {404, "not found\n"};
            return {200, "deleted\n"};
        case RequestKind::FetchForum: {
            auto datacry = store_->FetchForum(request.name);
            if (!datacry) return {404, "not found\n"};
            return {200, std::move(*datacry)};
        }
    }
    return {500, "unknown request\n"};
}

bool WebService::Bind(std::string& error) {
    if (!options_.tlsCertificate.empty() || !options_.tlsKey.empty()) {
        auto tls = std::make_unique<httplib::SSLServer>(options_.tlsCertificate.c_str(),
                                                        options_.tlsKey.c_str());
        if (!tls->is_valid()) {
            error = "cannot use the TLS certificate and key (unreadable, or they do not match)";
            return false;
        }
        server_ = std::move(tls);
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    // One thread per open connection (the library's model): enough of them that clients
    // keeping their connections alive do not make others wait.
    const int threads = std::max(1, options_.threads);
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // Headers and body go out in separate writes; without this, Nagle holds the body back
    // for the client's delayed acknowledgement (40 ms a request).
    server_->set_tcp_nodelay(true);
    server_->set_keep_alive_max_count(100000);
    server_->set_keep_alive_timeout(5);
    server_->set_read_timeout(10);
    server_->set_write_timeout(10);
    server_->set_payload_max_length(4096);
    // Every GET is ours and is routed by ParseServiceRequest, so the library's regular
    // expression routing is skipped; other methods fall through to its 404/405.
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (req.method != "GET" && req.method != "HEAD") return httplib::Server::HandlerResponse::Unhandled;
        const ServiceAnswer answer =
            Answer(req.target, req.remote_addr, req.get_header_value("X-Forwarded-For"));
        res.status = answer.status;
        res.set_header("Cache-Control", "no-store");
        res.set_content(answer.body, "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    });

    if (options_.port == 0) {
        port_ = server_->bind_to_any_port(options_.host);
        if (port_ <= 0) {
            error = "cannot listen on " + options_.host + " (any port)";
            return false;
        }
    } else {
        if (!server_->bind_to_port(options_.host, options_.port)) {
            error = "cannot listen on " + options_.host + ":" + std::to_string(options_.port) +
                    " (address in use, or not an address of this machine)";
            return false;
        }
        port_ = options_.port;
    }
    return true;
}

bool WebService::Serve() {
    {
        std::lock_guard lock(stateMutex_);
        if (stopped_) return true;
        serving_ = true;
    }
    const bool served = server_->listen_after_bind();
    std::lock_guard lock(stateMutex_);
    serving_ = false;
    return served;
}

void WebService::Stop() {
    if (!server_) return;
    {
        std::lock_guard lock(stateMutex_);
        stopped_ = true;
        if (!serving_) return;  // never started, or already ended
    }
    // The library's stop() only acts once its accept loop runs, which a Stop() right after
    // Serve() began may come before: wait for the loop, or for Serve() to have ended without it.
    for (;;) {
        if (server_->is_running()) break;
        {
            std::lock_guard lock(stateMutex_);
            if (!serving_) return;
        }
        std::this_thread::yield();
    }
    server_->stop();
}

}  // namespace lockwarden::service
