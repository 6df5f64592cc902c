#include "service/WebService.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <variant>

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

// A forum write's condition from its If-Match or If-None-Match; nothing for an unconditional
// write, and other requests ignore both headers as they always have.
std::variant<std::optional<ForumCondition>, RequestRefusal> ForumConditionOf(
    const ServiceRequest& request, const RequestConditions& conditions) {
    const bool write = request.kind == RequestKind::StoreForum || request.kind == RequestKind::DeleteForum;
    if (!write || (!conditions.ifMatch && !conditions.ifNoneMatch)) return std::optional<ForumCondition>{};
    if (request.kind == RequestKind::StoreForum && request.isNew) {
        // new=1 already stores only where there is no forum; "If-None-Match: *" says the same.
        if (conditions.ifMatch) return RequestRefusal{400, "If-Match on a new forum"};
    }
    ForumCondition condition;
    if (conditions.ifMatch) {
        // If-Match decides; an If-None-Match beside it is not looked at once it has passed.
        const auto tags = ParseEntityTagList(*conditions.ifMatch);
        if (!tags) return RequestRefusal{400, "malformed If-Match"};
        if (tags->any) {
            condition.kind = ForumCondition::Kind::Exists;
        } else {
            condition.kind = ForumCondition::Kind::MatchesOneOf;
            for (const auto& tag : tags->strongTags) {
                condition.digests.push_back(tag.substr(1, tag.size() - 2));
            }
        }
        return std::optional<ForumCondition>(std::move(condition));
    }
    const auto tags = ParseEntityTagList(*conditions.ifNoneMatch);
    if (!tags) return RequestRefusal{400, "malformed If-None-Match"};
    if (!tags->any) return RequestRefusal{400, "If-None-Match on a store takes only *"};
    condition.kind = ForumCondition::Kind::Absent;
    return std::optional<ForumCondition>(std::move(condition));
}

}  // namespace

bool RateLimiter::Allow(const std::string& caller, std::chrono::steady_clock::time_point now) {
    if (rate_ <= 0) return true;
    std::lock_guard lock(mutex_);
    // Callers that went quiet are forgotten, so the table cannot grow without bound; at most
    // once a second, or a table full of recent callers would be walked on every request.
    if (buckets_.size() > 100000 && now - lastSweep_ > std::chrono::seconds(1)) {
        lastSweep_ = now;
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

WebService::~WebService() {
    Shutdown();
    if (listenFd_ >= 0) ::close(listenFd_);
}

bool WebService::IsTrustedProxy(std::uint32_t address) const {
    return IsInAny(address, options_.trustedProxies);
}

void WebService::Log(const std::string& line) {
    if (log_) log_(line);
}

std::optional<std::uint32_t> WebService::CallerAddress(const std::string& peerAddress,
                                                       const std::string& forwardedFor) const {
    return ForwardedCaller(peerAddress, forwardedFor, options_.trustedProxies);
}

ServiceAnswer WebService::Answer(const std::string& target, const std::string& peerAddress,
                                 const std::string& forwardedFor, std::string_view method,
                                 std::size_t bodyBytes, std::uint64_t storeMark,
                                 const RequestConditions& conditions) {
    const auto started = std::chrono::steady_clock::now();
    const auto caller = CallerAddress(peerAddress, forwardedFor);
    const std::string callerText = caller ? FormatIPv4(*caller) : Quoted(peerAddress);

    ServiceAnswer answer;
    std::string what;
    auto refuse = [&](int status, const std::string& reason) {
        answer = {status, reason + "\n"};
        what = "request=refused reason=" + Quoted(reason);
    };
    const bool head = method == "HEAD";
    if (!limiter_.Allow(callerText, started)) {
        answer = {429, "too many requests\n"};
        what = "request=limited";
    } else if (method != "GET" && !head) {
        refuse(405, "only GET and HEAD are served");
        answer.allow = "GET, HEAD";
    } else if (bodyBytes > kMaxRequestBody) {
        refuse(413, "request body too large");
    } else if (target.size() > kMaxRequestTarget) {
        refuse(414, "request target longer than " + std::to_string(kMaxRequestTarget) + " bytes");
    } else {
        auto parsed = ParseServiceRequest(target, options_.basePath);
        if (auto* refusal = std::get_if<RequestRefusal>(&parsed)) {
            answer = {refusal->status, refusal->reason + "\n"};
            what = "request=refused reason=" + Quoted(refusal->reason);
        } else {
            const auto& request = std::get<ServiceRequest>(parsed);
            // A HEAD is for looking, and whatever looks (a link checker, a proxy warming its
            // cache) must not store or delete anything.
            const bool changesStore = request.kind == RequestKind::RegisterChatAddress ||
                                      request.kind == RequestKind::StoreForum ||
                                      request.kind == RequestKind::DeleteForum;
            if (head && changesStore) {
                refuse(405, "HEAD of a request that changes what is stored");
                answer.allow = "GET";
            } else if (const auto condition = ForumConditionOf(request, conditions);
                       std::holds_alternative<RequestRefusal>(condition)) {
                refuse(400, std::get<RequestRefusal>(condition).reason);
            } else {
                what = std::string("request=") + KindName(request.kind);
                const auto& forumCondition = std::get<std::optional<ForumCondition>>(condition);
                if (forumCondition) what += " conditional=1";
                if (!caller && request.kind == RequestKind::RegisterChatAddress) {
                    answer = {400, "the caller has no IPv4 address\n"};
                } else {
                    try {
                        answer = Dispatch(request, caller.value_or(0), storeMark,
                                          forumCondition ? &*forumCondition : nullptr);
                    } catch (const StoreError& e) {
                        answer = {503, "storage unavailable\n"};
                        what += " error=" + Quoted(e.what());
                    }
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

ServiceAnswer WebService::Refuse(const RequestRefusal& refusal, const std::string& peerAddress,
                                 const std::string& forwardedFor) {
    const auto caller = CallerAddress(peerAddress, forwardedFor);
    const std::string callerText = caller ? FormatIPv4(*caller) : Quoted(peerAddress);
    Log("caller=" + callerText + " request=refused reason=" + Quoted(refusal.reason) +
        " status=" + std::to_string(refusal.status) + " us=0");
    return {refusal.status, refusal.reason + "\n"};
}

bool WebService::IsRead(std::string_view method, const std::string& target) const {
    if ((method != "GET" && method != "HEAD") || target.size() > kMaxRequestTarget) return false;
    const auto parsed = ParseServiceRequest(target, options_.basePath);
    const auto* request = std::get_if<ServiceRequest>(&parsed);
    return request && (request->kind == RequestKind::FetchForum ||
                       request->kind == RequestKind::FetchChatAddress);
}

ServiceAnswer WebService::Dispatch(const ServiceRequest& request, std::uint32_t caller,
                                   std::uint64_t storeMark, const ForumCondition* condition) {
    switch (request.kind) {
        case RequestKind::RegisterChatAddress: {
            const std::string address = FormatIPv4(caller);
            store_->RecordChatAddress(request.name, address);
            return {200, address + "\n"};
        }
        case RequestKind::FetchChatAddress: {
            const auto address = store_->FetchChatAddress(request.name, storeMark);
            if (!address) return {404, "not found\n"};
            return {200, *address + "\n"};
        }
        case RequestKind::StoreForum:
            if (condition) {
                // Stored only over the text the client last saw: a member who did not see
                // another's posts must not replace them.
                if (store_->ReplaceForumIf(request.name, request.datacry, *condition) !=
                    ConditionalWrite::Done) {
                    return {412, "the forum has changed since it was fetched\n"};
                }
                ServiceAnswer stored{200, "stored\n"};
                stored.etag = ForumEntityTag(request.datacry);
                return stored;
            }
            // A new forum never replaces one that exists: two groups choosing the same name
            // must not wipe out each other's text.
            if (request.isNew) {
                if (!store_->CreateForum(request.name, request.datacry)) {
                    return {409, "a forum of that name exists\n"};
                }
            } else {
                store_->ReplaceForum(request.name, request.datacry);
            }
            {
                ServiceAnswer stored{200, "stored\n"};
                stored.etag = ForumEntityTag(request.datacry);
                return stored;
            }
        case RequestKind::DeleteForum:
            if (condition) {
                switch (store_->DeleteForumIf(request.name, *condition)) {
                    case ConditionalWrite::Done: return {200, "deleted\n"};
                    case ConditionalWrite::NotFound: return {404, "not found\n"};
                    case ConditionalWrite::ConditionFailed:
                        return {412, "the forum has changed since it was fetched\n"};
                }
            }
            if (!store_->DeleteForum(request.name)) return {404, "not found\n"};
            return {200, "deleted\n"};
        case RequestKind::FetchForum: {
            auto datacry = store_->FetchForum(request.name, storeMark);
            if (!datacry) return {404, "not found\n"};
            ServiceAnswer fetched{200, std::move(*datacry)};
            fetched.etag = ForumEntityTag(fetched.body);
            return fetched;
        }
    }
    return {500, "unknown request\n"};
}


namespace {
// Per connection: the request line and headers must fit, with the answer's headers. Request
// targets past kMaxRequestTarget are refused by the service; ones past this by the library.
constexpr std::size_t kConnectionMemory = 32 * 1024;
}  // namespace

// A read request parked (its connection suspended, its event loop free for the others) until
// the store is ready to answer it. The store may be ready before the parking is done; the
// mutex orders the two.
struct ParkedRead {
    std::mutex mutex;
    MHD_Connection* mhd = nullptr;
    bool ready = false;
    bool suspended = false;

    void Ready() {
        std::lock_guard lock(mutex);
        ready = true;
        if (suspended) {
            suspended = false;
            MHD_resume_connection(mhd);
        }
    }
};

// What the service keeps for one open connection, from its opening to its closing. Only the
// connection's own event loop touches the fields below; the guard's part is the guard's.
struct WebServiceConnection : GuardedConnection {
    std::string peer;        // the peer's address as text
    std::string target;      // the current request's target, exactly as sent
    // Where the library's copy of the target starts, and its length as a C string: a NUL
    // inside the target ends the string early, before the version that follows it.
    const char* rawTarget = nullptr;
    std::size_t rawTargetLength = 0;
    bool headersSeen = false;
    std::size_t bodyBytes = 0;
    bool answered = false;   // the current request's answer is queued
    bool storeAsked = false; // the store was asked when it can answer this request
    std::uint64_t storeMark = 0;
    RequestConditions conditions;
    std::shared_ptr<ParkedRead> parked;  // while the store may still call it
};

// The HTTP library's callbacks, each handed the WebService as its closure.
struct HttpCallbacks {
    static WebService& Service(void* self) { return *static_cast<WebService*>(self); }

    static std::string PeerText(const sockaddr* address) {
        char text[INET6_ADDRSTRLEN] = {};
        if (!address) return {};
        if (address->sa_family == AF_INET) {
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
        } else if (address->sa_family == AF_INET6) {
            ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
        }
        return text;
    }

    static void OnConnection(void* self, MHD_Connection* mhd, void** socketContext,
                             MHD_ConnectionNotificationCode code) {
        WebService& service = Service(self);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto connection = std::make_unique<WebServiceConnection>();
            const auto* fd = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_CONNECTION_FD);
            const auto* address = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            connection->fd = fd ? fd->connect_fd : -1;
            connection->peer = PeerText(address ? address->client_addr : nullptr);
            connection->address = connection->peer;
            const auto v4 = ParseIPv4(connection->peer);
            connection->capped = !(v4 && service.IsTrustedProxy(*v4));
            // Answers are written whole; Nagle would hold the last segment back for the
            // client's delayed acknowledgement.
            const int on = 1;
            ::setsockopt(connection->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            service.guard_->Opened(*connection, ConnectionGuard::Clock::now());
            *socketContext = connection.release();
        } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            auto* connection = static_cast<WebServiceConnection*>(*socketContext);
            if (!connection) return;
            service.guard_->Closed(*connection);
            if (connection->parked) {
                // Closed while parked (the service stopping): the store's call must not touch it.
                std::lock_guard lock(connection->parked->mutex);
                connection->parked->suspended = false;
            }
            delete connection;
            *socketContext = nullptr;
        }
    }

    // Called with the request target as it came, before the library decodes it: the
    // request rules decode it themselves, and a "%2F" must stay apart from a "/".
    static void* OnRequestLine(void*, const char* uri, MHD_Connection* mhd) {
        const auto* info = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        auto* connection = info ? static_cast<WebServiceConnection*>(info->socket_context) : nullptr;
        if (connection) {
            connection->target = uri ? uri : "";
            connection->rawTarget = uri;
            connection->rawTargetLength = connection->target.size();
            connection->headersSeen = false;
            connection->bodyBytes = 0;
            connection->answered = false;
            connection->storeAsked = false;
            connection->storeMark = 0;
            connection->conditions = {};
            connection->parked.reset();
        }
        return connection;
    }

    // Every X-Forwarded-For line, in the order received, as one list: a proxy may add its own
    // line after the client's instead of extending it.
    static MHD_Result CollectForwardedFor(void* joined, MHD_ValueKind, const char* key,
                                          const char* value) {
        if (key && ::strcasecmp(key, "X-Forwarded-For") == 0) {
            auto& list = *static_cast<std::string*>(joined);
            if (!list.empty()) list += ", ";
            list += value ? value : "";
        }
        return MHD_YES;
    }

    static MHD_Result CollectHeaders(void* head, MHD_ValueKind, const char* key, const char* value) {
        static_cast<RequestHead*>(head)->headers.emplace_back(key ? key : "", value ? value : "");
        return MHD_YES;
    }

    static void JoinHeader(std::optional<std::string>& joined, const std::string& value) {
        if (joined) {
            *joined += ", " + value;
        } else {
            joined = value;
        }
    }

    // Every answer is plain text that no cache keeps; `close` ends the connection after it.
    static MHD_Result QueueAnswer(MHD_Connection* mhd, const ServiceAnswer& answer, bool close) {
        MHD_Response* response = MHD_create_response_from_buffer(
            answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
        if (!response) return MHD_NO;
        MHD_add_response_header(response, "Cache-Control", "no-store");
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
        if (!answer.allow.empty()) MHD_add_response_header(response, "Allow", answer.allow.c_str());
        if (!answer.etag.empty()) MHD_add_response_header(response, MHD_HTTP_HEADER_ETAG, answer.etag.c_str());
        if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
        const MHD_Result queued = MHD_queue_response(mhd, static_cast<unsigned>(answer.status), response);
        MHD_destroy_response(response);
        return queued;
    }

    // Queues `answer` and closes the connection after it: what follows a refused request's
    // head cannot be trusted to be where the next request starts.
    static MHD_Result QueueAndClose(WebService& service, MHD_Connection* mhd,
                                    WebServiceConnection& connection, const ServiceAnswer& answer) {
        connection.answered = true;
        service.guard_->Answering(connection);
        const MHD_Result queued = QueueAnswer(mhd, answer, true);
        service.guard_->AnswerQueued(connection, ConnectionGuard::Clock::now());
        return queued;
    }

    static MHD_Result OnRequest(void* self, MHD_Connection* mhd, const char*, const char* method,
                                const char* version, const char*, std::size_t* uploadDataSize,
                                void** requestContext) {
        WebService& service = Service(self);
        auto* connection = static_cast<WebServiceConnection*>(*requestContext);
        if (!connection) return MHD_NO;
        if (connection->answered) return MHD_YES;
        if (!connection->headersSeen) {
            connection->headersSeen = true;
            // Whatever could be read two ways is refused before its body is read, so that no
            // proxy in front and this service ever disagree on where a request ends.
            RequestHead head{connection->target, version ? version : "", {}};
            MHD_get_connection_values(mhd, MHD_HEADER_KIND, &CollectHeaders, &head);
            std::optional<RequestRefusal> refusal = CheckRequestHead(head);
            // The library reads the request line in place, the version right after the target
            // and its space; a version further on means the target went on past a NUL, which
            // the target as a C string no longer shows.
            if (!refusal && version && connection->rawTarget && version > connection->rawTarget &&
                static_cast<std::size_t>(version - connection->rawTarget) <= kConnectionMemory &&
                static_cast<std::size_t>(version - connection->rawTarget) != connection->rawTargetLength + 1) {
                refusal = RequestRefusal{400, "NUL in the request target"};
            }
            if (!refusal) {
                const auto length = AnnouncedBodyLength(head);
                // Refused before the client sends it: a client that asked first gets no
                // "100 Continue".
                if (length && *length > kMaxRequestBody) refusal = RequestRefusal{413, "request body too large"};
            }
            if (refusal) {
                std::string forwardedFor;
                for (const auto& [key, value] : head.headers) {
                    if (::strcasecmp(key.c_str(), "X-Forwarded-For") == 0) {
                        if (!forwardedFor.empty()) forwardedFor += ", ";
                        forwardedFor += value;
                    }
                }
                return QueueAndClose(service, mhd, *connection,
                                     service.Refuse(*refusal, connection->peer, forwardedFor));
            }
            for (const auto& [key, value] : head.headers) {
                if (::strcasecmp(key.c_str(), "If-Match") == 0) JoinHeader(connection->conditions.ifMatch, value);
                if (::strcasecmp(key.c_str(), "If-None-Match") == 0) JoinHeader(connection->conditions.ifNoneMatch, value);
            }
            // The headers are in; the answer waits for the end of the request; queued now, the
            // library would close the connection after it instead of keeping it alive.
            return MHD_YES;
        }
        if (*uploadDataSize > 0) {
            // No request of ours has a body: a small one is read and dropped, a large one is
            // refused at once (and the library closes the connection, the rest unread).
            connection->bodyBytes += *uploadDataSize;
            *uploadDataSize = 0;
            if (connection->bodyBytes <= kMaxRequestBody) return MHD_YES;
        }
        service.guard_->Answering(*connection);
        if (!connection->storeAsked) {
            connection->storeAsked = true;
            if (service.IsRead(method ? method : "", connection->target)) {
                // A store that must first hear of changes made elsewhere says when it has; the
                // connection waits without holding the event loop, which serves the others.
                auto parked = std::make_shared<ParkedRead>();
                parked->mhd = mhd;
                connection->parked = parked;
                connection->storeMark = service.store_->AwaitChanges([parked] { parked->Ready(); });
                if (connection->storeMark != 0) {
                    std::lock_guard lock(parked->mutex);
                    if (!parked->ready) {
                        parked->suspended = true;
                        MHD_suspend_connection(mhd);
                        return MHD_YES;  // called again once resumed
                    }
                }
            }
        }
        connection->answered = true;
        connection->parked.reset();  // the store has called it (or never will)
        std::string forwardedFor;
        MHD_get_connection_values(mhd, MHD_HEADER_KIND, &CollectForwardedFor, &forwardedFor);
        const ServiceAnswer answer = service.Answer(connection->target, connection->peer, forwardedFor,
                                                    method ? method : "", connection->bodyBytes,
                                                    connection->storeMark, connection->conditions);
        const MHD_Result queued = QueueAnswer(mhd, answer, false);
        service.guard_->AnswerQueued(*connection, ConnectionGuard::Clock::now());
        return queued;
    }

    static void OnRequestDone(void* self, MHD_Connection*, void** requestContext,
                              MHD_RequestTerminationCode) {
        auto* connection = static_cast<WebServiceConnection*>(*requestContext);
        if (connection) {
            Service(self).guard_->Completed(*connection, ConnectionGuard::Clock::now());
            connection->target.clear();
        }
        *requestContext = nullptr;
    }

    // The library's own messages matter when it cannot start; afterwards they would let any
    // client write into our log (every malformed request is one).
    static void OnLibraryMessage(void* self, const char* format, va_list arguments) {
        WebService& service = Service(self);
        if (service.daemonStarted_) return;
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        std::string line = text;
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
        if (!service.startupMessages_.empty()) service.startupMessages_ += "; ";
        service.startupMessages_ += line;
    }
};

namespace {

// The kernel's queue of connections not yet accepted: nginx's default, so a burst of clients
// is not left waiting for SYN retries.
constexpr int kListenBacklog = 511;

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

}  // namespace

bool WebService::OpenListeningSocket(std::string& error) {
    const std::string where =
        options_.port == 0 ? options_.host + " (any port)" : options_.host + ":" + std::to_string(options_.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(options_.host.c_str(), std::to_string(options_.port).c_str(), &hints, &found) != 0) {
        error = "cannot listen on " + where + " (not an address of this machine)";
        return false;
    }
    for (const addrinfo* candidate = found; candidate && listenFd_ < 0; candidate = candidate->ai_next) {
        const int fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                candidate->ai_protocol);
        if (fd < 0) continue;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, candidate->ai_addr, candidate->ai_addrlen) == 0 && ::listen(fd, kListenBacklog) == 0) {
            listenFd_ = fd;
        } else {
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    if (listenFd_ < 0) {
        error = "cannot listen on " + where + " (address in use, or not an address of this machine)";
        return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return true;
}

bool WebService::Bind(std::string& error) {
    const bool tls = !options_.tlsCertificate.empty() || !options_.tlsKey.empty();
    const std::string tlsError = "cannot use the TLS certificate and key (unreadable, or they do not match)";
    if (tls) {
        auto certificate = ReadWholeFile(options_.tlsCertificate);
        auto key = ReadWholeFile(options_.tlsKey);
        if (!certificate || !key || certificate->empty() || key->empty()) {
            error = tlsError;
            return false;
        }
        tlsCertificate_ = std::move(*certificate);
        tlsKey_ = std::move(*key);
    }
    if (!OpenListeningSocket(error)) return false;

    // Every connection is a file descriptor: stay below the process's limit, keeping some for
    // the database, the log and the library's own.
    int maxConnections = std::max(1, options_.maxConnections);
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        const long reserve = 64 + options_.databaseConnections + 2L * options_.threads;
        const long room = std::max(16L, static_cast<long>(files.rlim_cur) - reserve);
        if (maxConnections > room) {
            maxConnections = static_cast<int>(room);
            Log("event=connection_limit_lowered max_connections=" + std::to_string(maxConnections) +
                " open_file_limit=" + std::to_string(files.rlim_cur));
        }
    }
    maxConnections_ = maxConnections;
    guard_ = std::make_unique<ConnectionGuard>(options_.requestTimeout, options_.maxPerAddress);

    // The library shares the connections out among its threads; each needs at least one.
    const int threads = std::clamp(options_.threads, 1, maxConnections);
    std::vector<MHD_OptionItem> items = {
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&HttpCallbacks::OnLibraryMessage), this},
        {MHD_OPTION_LISTEN_SOCKET, listenFd_, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, maxConnections, nullptr},
        // Timing is the guard's: the library's idle timeout restarts with every byte.
        {MHD_OPTION_CONNECTION_TIMEOUT, 0, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(kConnectionMemory), nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&HttpCallbacks::OnConnection), this},
        {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&HttpCallbacks::OnRequestLine), this},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&HttpCallbacks::OnRequestDone), this},
    };
    if (threads > 1) items.push_back({MHD_OPTION_THREAD_POOL_SIZE, threads, nullptr});
    if (tls) {
        items.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, tlsCertificate_.data()});
        items.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, tlsKey_.data()});
    }
    items.push_back({MHD_OPTION_END, 0, nullptr});
    unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_ERROR_LOG |
                     MHD_ALLOW_SUSPEND_RESUME;
    if (tls) flags |= MHD_USE_TLS;
    daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &HttpCallbacks::OnRequest, this,
                               MHD_OPTION_ARRAY, items.data(), MHD_OPTION_END);
    if (!daemon_) {
        ::close(listenFd_);
        listenFd_ = -1;
        error = tls ? tlsError : "cannot start serving: " + (startupMessages_.empty() ? std::string("unknown reason") : startupMessages_);
        return false;
    }
    daemonStarted_ = true;
    sweeper_ = std::thread([this] { Sweep(); });
    return true;
}

void WebService::Sweep() {
    const auto period = std::clamp(options_.requestTimeout / 10, std::chrono::milliseconds(50),
                                   std::chrono::milliseconds(1000));
    std::unique_lock lock(stopMutex_);
    while (!stopped_) {
        stopChanged_.wait_for(lock, period);
        lock.unlock();
        const int cut = guard_->CutOverdue(ConnectionGuard::Clock::now());
        const int refused = guard_->TakeRefused();
        if (cut > 0) {
            Log("event=closed_slow_connections count=" + std::to_string(cut) +
                " request_timeout_ms=" + std::to_string(options_.requestTimeout.count()));
        }
        if (refused > 0) {
            Log("event=refused_connections count=" + std::to_string(refused) +
                " max_per_address=" + std::to_string(options_.maxPerAddress));
        }
        lock.lock();
    }
}

bool WebService::Serve() {
    if (!daemon_) return false;
    {
        std::unique_lock lock(stopMutex_);
        stopChanged_.wait(lock, [this] { return stopRequested_; });
    }
    Shutdown();
    return true;
}

void WebService::Stop() {
    {
        std::lock_guard lock(stopMutex_);
        stopRequested_ = true;
    }
    stopChanged_.notify_all();
}

void WebService::Shutdown() {
    if (!daemon_) return;
    // No new connections; the requests already being answered are finished, for as long as a
    // client may take to read its answer.
    if (MHD_quiesce_daemon(daemon_) == listenFd_) {
        ::close(listenFd_);
    }
    // Quiesced or not, the listening socket is no longer ours: the library closes what it kept.
    listenFd_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + options_.requestTimeout + std::chrono::seconds(1);
    while (guard_->RequestsInFlight() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    {
        std::lock_guard lock(stopMutex_);
        stopped_ = true;
    }
    stopChanged_.notify_all();
    if (sweeper_.joinable()) sweeper_.join();
}

}  // namespace lockwarden::service
