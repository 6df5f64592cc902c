#include "chat/ChatClient.h"

#include "chat/ChatProtocol.h"

namespace lockwarden::chat {

ChatClient::ChatClient(std::string nickname, std::string password, Received received, Closed closed)
    : nickname_(std::move(nickname)), cipher_(password), received_(std::move(received)),
      closed_(std::move(closed))
{
}

ChatClient::~ChatClient() { Disconnect(); }

std::string ChatClient::Connect(const std::string& host, unsigned short port, bool announce)
{
    asio::error_code result = asio::error::would_block;
    try {
        // A dotted address is connected to as typed; no name lookup happens for it.
        asio::ip::tcp::resolver resolver(io_);
        const auto endpoints = resolver.resolve(asio::ip::tcp::v4(), host, std::to_string(port));
        asio::async_connect(socket_, endpoints, [&](const asio::error_code& e, const auto&) { result = e; });
        io_.restart();
        io_.run_for(ConnectTimeout);
        if (result == asio::error::would_block) {
            asio::error_code ignored;
            socket_.close(ignored);
            io_.restart();
            io_.run();
            result = asio::error::timed_out;
        }
    } catch (const std::system_error& e) {
        result = e.code();
    }
    if (result) {
        asio::error_code ignored;
        socket_.close(ignored);
        return "Unable to connect to " + host + " port " + std::to_string(port) + ": " + result.message();
    }
    connected_ = true;
    reader_ = std::thread([this] { ReadLoop(); });
    if (announce) {
        Say(std::string(JoinMarker));
    }
    return {};
}

bool ChatClient::SendUnit(const std::string& text)
{
    const auto unit = WireUnit(text);
    std::lock_guard lock(sendMutex_);
    asio::error_code error;
    asio::write(socket_, asio::buffer(unit), error);
    return !error;
}

bool ChatClient::Say(const std::string& text)
{
    return connected_ && SendUnit(cipher_.Encrypt("[" + nickname_ + "] " + text));
}

bool ChatClient::RequestAddresses() { return connected_ && SendUnit(std::string(GetIpsMarker)); }

void ChatClient::Disconnect()
{
    if (!connected_) {
        return;
    }
    Say(std::string(LeaveMarker));
    connected_ = false;
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    reader_.join();
    socket_.close(ignored);
}

void ChatClient::ReadLoop()
{
    UnitReader reader;
    std::vector<char> buffer(ChatReadSize);
    for (;;) {
        asio::error_code error;
        const auto n = socket_.read_some(asio::buffer(buffer), error);
        if (error || n == 0 || !reader.Feed(std::string_view(buffer.data(), n))) {
            break;
        }
        while (auto unit = reader.Next()) {
            // Address replies are plain, and other passwords' lines are shown as they came.
            if (auto plain = cipher_.Decrypt(*unit)) {
                received_(*plain, true);
            } else {
                received_(*unit, false);
            }
        }
    }
    if (closed_) {
        closed_();
    }
}

}  // namespace lockwarden::chat
