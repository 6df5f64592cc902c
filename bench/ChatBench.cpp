// Chat relay latency: 200 clients on loopback, one of them says a line, the time until each of
// the others has it decrypted. With a slow client that never reads beside them, the figure must
// not change: every client has its own send queue.

#include "BenchSupport.h"

#include "chat/ChatClient.h"
#include "chat/ChatServer.h"

#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lockwarden::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kClients = 200;
constexpr int kFillerLines = 40;
constexpr std::size_t kFillerBytes = 16 * 1024;

struct Arrivals {
    std::mutex mutex;
    std::condition_variable all;
    std::string expected;
    int waiting = 0;
    std::vector<double> latencies;  // microseconds, every recipient of every line
    Clock::time_point sent;

    void Received(const std::string& text) {
        std::lock_guard lock(mutex);
        if (text != expected || waiting == 0) return;
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        if (--waiting == 0) all.notify_all();
    }
};

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

void BM_ChatRelay(benchmark::State& state) {
    const bool slowClient = state.range(0) != 0;
    // All clients come from one address here, so the per-address limit is raised for them.
    chat::ChatServer server(kPassword, {}, kClients + 1);
    if (!server.Start(0, "127.0.0.1").empty()) {
        state.SkipWithError("cannot start the chat server");
        return;
    }
    Arrivals arrivals;
    std::atomic<int> fillerSeen{0};
    std::vector<std::unique_ptr<chat::ChatClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<chat::ChatClient>(
            "c" + std::to_string(i), kPassword,
            [&arrivals, &fillerSeen, i](const std::string& text, bool) {
                if (text.size() == kFillerBytes && text.front() == 's') ++fillerSeen;
                // The speaker's own echo is not a delivery to someone else.
                if (i != 0) arrivals.Received(text);
            }));
        if (!clients.back()->Connect("127.0.0.1", server.Port(), false).empty()) {
            state.SkipWithError("cannot connect a client");
            return;
        }
    }
    // The slow client: connected, a tiny receive buffer, never reads.
    asio::io_context io;
    asio::ip::tcp::socket slow(io);
    if (slowClient) {
        slow.open(asio::ip::tcp::v4());
        slow.set_option(asio::socket_base::receive_buffer_size(4096));
        slow.connect({asio::ip::make_address_v4("127.0.0.1"), server.Port()});
        // It speaks once, or the server closes it as a connection that never does.
        asio::write(slow, asio::buffer(std::string("slow", 5)));
    }
    while (server.ClientCount() != static_cast<std::size_t>(kClients + (slowClient ? 1 : 0))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Fill what the kernel holds for the slow client so its writer is stuck for the whole run.
    // The filler goes to every client: the timed lines start only once all of them have taken
    // it in, or the first lines would queue behind it and measure the filler, not the relay.
    if (slowClient) {
        for (int i = 0; i < kFillerLines; ++i) server.Broadcast(std::string(kFillerBytes, 's'));
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (fillerSeen < kFillerLines * kClients && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fillerSeen < kFillerLines * kClients) {
            state.SkipWithError("the filler did not reach every client within 60 s");
            return;
        }
    }

    int line = 0;
    for (auto _ : state) {
        const std::string text = "ping " + std::to_string(line++);
        {
            std::lock_guard lock(arrivals.mutex);
            arrivals.expected = "[c0] " + text;
            arrivals.waiting = kClients - 1;
            arrivals.sent = Clock::now();
        }
        clients[0]->Say(text);
        std::unique_lock lock(arrivals.mutex);
        if (!arrivals.all.wait_for(lock, std::chrono::seconds(10), [&] { return arrivals.waiting == 0; })) {
            state.SkipWithError("a line did not reach every client within 10 s");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - arrivals.sent).count());
    }
    state.counters["p50_us"] = Percentile(arrivals.latencies, 0.50);
    state.counters["p99_us"] = Percentile(arrivals.latencies, 0.99);
    state.counters["slow_still_connected"] = slowClient ? static_cast<double>(server.ClientCount() == kClients + 1) : 0;
    clients.clear();
    server.Stop();
}

BENCHMARK(BM_ChatRelay)->ArgName("slow_client")->Arg(0)->Arg(1)->Iterations(300)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lockwarden::bench
