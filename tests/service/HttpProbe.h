#pragma once

// A bare HTTP/1.1 GET over a loopback socket, the request target sent byte for byte: the tests
// must be able to send what a careless or hostile client would, which a real client library
// would escape or refuse.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lockwarden::test {

struct HttpAnswer {
    int status = 0;  // 0: no answer
    std::string body;
};

inline HttpAnswer HttpGet(int port, const std::string& target, const std::string& headers = {}) {
    HttpAnswer answer;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return answer;
    }
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                                "Connection: close\r\n\r\n";
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may answer and close before reading an oversized line
        sent += static_cast<std::size_t>(n);
    }
    std::string raw;
    char buffer[16384];
    for (int reads = 0; reads < 100000; ++reads) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || raw.size() < 12) return answer;
    answer.status = std::stoi(raw.substr(9, 3));
    const auto end = raw.find("\r\n\r\n");
    if (end != std::string::npos) answer.body = raw.substr(end + 4);
    return answer;
}

// One answer taken apart: status, headers by lower-case name, body.
struct RawAnswer {
    int status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
};

// The answers in `raw`, in order, as far as they are whole. `bodiless[i]` marks an answer to a
// HEAD, whose Content-Length describes a body that is not sent.
inline std::vector<RawAnswer> ParseAnswers(std::string_view raw, const std::vector<bool>& bodiless = {}) {
    std::vector<RawAnswer> answers;
    while (raw.starts_with("HTTP/1.")) {
        const auto end = raw.find("\r\n\r\n");
        if (end == std::string_view::npos || raw.size() < 12) break;
        RawAnswer answer;
        answer.status = std::stoi(std::string(raw.substr(9, 3)));
        std::string_view lines = raw.substr(0, end + 2);
        lines.remove_prefix(lines.find("\r\n") + 2);
        while (!lines.empty()) {
            const auto eol = lines.find("\r\n");
            const std::string_view line = lines.substr(0, eol);
            lines.remove_prefix(eol + 2);
            const auto colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            std::string name(line.substr(0, colon));
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            std::string_view value = line.substr(colon + 1);
            while (value.starts_with(' ')) value.remove_prefix(1);
            answer.headers[name] = std::string(value);
        }
        std::size_t length = 0;
        const bool head = answers.size() < bodiless.size() && bodiless[answers.size()];
        if (!head && answer.headers.count("content-length")) length = std::stoul(answer.headers["content-length"]);
        if (raw.size() < end + 4 + length) break;
        answer.body = std::string(raw.substr(end + 4, length));
        raw.remove_prefix(end + 4 + length);
        answers.push_back(std::move(answer));
    }
    return answers;
}

// A loopback connection that sends what the test writes, byte for byte, and reads what comes
// back, optionally from another loopback source address (127.0.0.2, ...), so that a test can
// be several clients.
class RawConnection {
public:
    explicit RawConnection(int port, const char* source = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (source) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &local.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { ::close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Connected() const { return connected_; }

    // False once the server has closed or reset the connection.
    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Waits up to `wait` for data or the end; false when nothing happened in that time.
    // Whatever arrived is appended to Received(); Closed() tells whether the server closed.
    bool Poll(std::chrono::milliseconds wait) {
        if (closed_) return true;
        pollfd one{fd_, POLLIN, 0};
        if (::poll(&one, 1, static_cast<int>(wait.count())) <= 0) return false;
        char buffer[16384];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed_ = true;
        } else {
            received_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads until the server closes the connection, at most `limit`; true when it did.
    bool ReadUntilClosed(std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!closed_ && std::chrono::steady_clock::now() < end) Poll(std::chrono::milliseconds(200));
        return closed_;
    }

    // Reads until `count` whole answers have come (or the connection closed, or `limit`).
    std::vector<RawAnswer> ReadAnswers(std::size_t count, const std::vector<bool>& bodiless = {},
                                       std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!closed_ && ParseAnswers(received_, bodiless).size() < count &&
               std::chrono::steady_clock::now() < end) {
            Poll(std::chrono::milliseconds(200));
        }
        return ParseAnswers(received_, bodiless);
    }

    bool Closed() const { return closed_; }
    const std::string& Received() const { return received_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string received_;
};

}  // namespace lockwarden::test
