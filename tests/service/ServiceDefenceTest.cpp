// The service against clients that are slow, greedy or lying: each test speaks raw HTTP over
// loopback sockets to the real service, so it sends exactly what such a client would.

#include "service/HttpProbe.h"
#include "service/ServiceTestSupport.h"
#include "unit/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <regex>
#include <cstdio>
#include <thread>

namespace lockwarden::test {
namespace {

using namespace std::chrono_literals;
using service::Cidr;
using service::ServiceOptions;

std::string Request(const std::string& target, const std::string& headers = {},
                    const std::string& method = "GET") {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

// Waits for a line containing `text` in the service's log, a bounded time.
bool WaitForLog(RunningService& service, const std::string& text) {
    return PollUntil(
        [&] {
            const auto log = service.Log();
            return std::any_of(log.begin(), log.end(), [&](const std::string& line) {
                return line.find(text) != std::string::npos;
            });
        },
        10s);
}

class ServiceDefence : public testing::Test {
protected:
    std::unique_ptr<RunningService> Start(ServiceOptions options = {}) {
        return std::make_unique<RunningService>((folder_ / "service.db").string(), options);
    }
    std::optional<std::string> Stored(const std::string& name) {
        return service::OpenStore((folder_ / "service.db").string(), 1)->FetchForum(name);
    }

    TempDir folder_;
};

TEST_F(ServiceDefence, ForwardedForLinesAreJoinedAndWalkedFromTheEnd) {
    ServiceOptions options;
    options.trustedProxies = {*Cidr::Parse("127.0.0.1/32"), *Cidr::Parse("10.0.0.0/8")};
    auto service = Start(options);
    struct Case {
        std::string headers;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        // The client's own line first, the proxy's last: the proxy's is the one to believe.
        {"X-Forwarded-For: 6.6.6.6\r\nX-Forwarded-For: 198.51.100.7\r\n", 200, "198.51.100.7\n"},
        {"X-Forwarded-For: 6.6.6.6, 7.7.7.7\r\nx-forwarded-for: 198.51.100.7, 10.1.1.1\r\n", 200, "198.51.100.7\n"},
        {"X-Forwarded-For: 198.51.100.8\r\nX-Forwarded-For: 10.2.2.2\r\nX-Forwarded-For: 10.3.3.3\r\n", 200, "198.51.100.8\n"},
        {"X-Forwarded-For: 203.0.113.9\r\n", 200, "203.0.113.9\n"},
        {"X-Forwarded-For: 6.6.6.6\r\nX-Forwarded-For: not-an-address\r\n", 400, "the caller has no IPv4 address\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        const HttpAnswer answer = HttpGet(service->Port(), "/chat/ip_server_chat.php?nickname=n", c.headers);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.body);
    }
    EXPECT_TRUE(WaitForLog(*service, "caller=198.51.100.7 request=register_chat_address status=200"));
    for (const auto& line : service->Log()) EXPECT_EQ(line.find("6.6.6.6"), std::string::npos) << line;
}

TEST_F(ServiceDefence, SlowHeaderClientIsCutAtTheDeadline) {
    ServiceOptions options;
    options.requestTimeout = 1000ms;
    auto service = Start(options);

    // A byte every 50 ms keeps any idle timer from firing: only a deadline for the whole
    // request can end this.
    RawConnection slow(service->Port());
    ASSERT_TRUE(slow.Connected());
    ASSERT_TRUE(slow.Send("GET /forum/forum_x.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: "));
    for (int i = 0; i < 600 && !slow.Closed(); ++i) {
        if (!slow.Send("a")) break;  // reset by the server
        slow.Poll(50ms);
    }
    slow.ReadUntilClosed(5s);
    EXPECT_TRUE(slow.Closed());
    EXPECT_EQ(slow.Received(), "");  // cut, not answered
    EXPECT_TRUE(WaitForLog(*service, "event=closed_slow_connections count=1 request_timeout_ms=1000"));

    // A connection is kept alive for several requests...
    RawConnection idle(service->Port());
    for (std::size_t i = 1; i <= 3; ++i) {
        ASSERT_TRUE(idle.Send(Request("/forum/forum_x.txt")));
        const auto answers = idle.ReadAnswers(i);
        ASSERT_EQ(answers.size(), i);
        EXPECT_EQ(answers.back().status, 404);
        EXPECT_EQ(answers.back().headers.count("connection"), 0u);
    }
    EXPECT_FALSE(idle.Closed());
    // ...and when it stays idle, it is closed after the same time.
    EXPECT_TRUE(idle.ReadUntilClosed());

    // ...and the service goes on answering.
    EXPECT_EQ(HttpGet(service->Port(), "/forum/forum_x.txt").status, 404);
}

TEST_F(ServiceDefence, WaitingConnectionsDoNotHoldOthersUp) {
    ServiceOptions options;
    options.requestTimeout = 120s;  // none of them is cut during the test
    options.maxPerAddress = 0;
    auto service = Start(options);
    // Far more half-sent requests than the service has threads.
    std::vector<std::unique_ptr<RawConnection>> waiting;
    for (int i = 0; i < 100; ++i) {
        waiting.push_back(std::make_unique<RawConnection>(service->Port()));
        ASSERT_TRUE(waiting.back()->Send("GET /forum/forum_x.txt HTTP/1.1\r\nHost: 127"));
    }
    ASSERT_EQ(HttpGet(service->Port(), "/forum/forum_send.php?name=open&new=1&datacry=ABCD").status, 200);
    for (int i = 0; i < 5; ++i) {
        const HttpAnswer answer = HttpGet(service->Port(), "/forum/forum_open.txt");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "ABCD");
    }
    for (const auto& connection : waiting) EXPECT_FALSE(connection->Closed());
}

TEST_F(ServiceDefence, ConnectionsPerAddressAreCapped) {
    ServiceOptions options;
    options.maxPerAddress = 2;
    options.requestTimeout = 120s;  // the kept-alive connections stay open however slow the run
    options.trustedProxies = {*Cidr::Parse("127.0.0.3/32")};
    auto service = Start(options);
    const int port = service->Port();
    auto answered = [](RawConnection& connection) {
        if (!connection.Send(Request("/forum/forum_x.txt"))) return false;
        const auto answers = connection.ReadAnswers(1);
        return answers.size() == 1 && answers[0].status == 404;
    };

    // Two kept-alive connections from one address, each known to the service by its answer.
    auto first = std::make_unique<RawConnection>(port);
    RawConnection second(port);
    ASSERT_TRUE(answered(*first));
    ASSERT_TRUE(answered(second));

    RawConnection third(port);
    third.Send(Request("/forum/forum_x.txt"));
    EXPECT_TRUE(third.ReadUntilClosed());
    EXPECT_EQ(third.Received(), "");
    EXPECT_TRUE(WaitForLog(*service, "event=refused_connections count=1 max_per_address=2"));

    // Another address has its own share; a trusted proxy speaks for many and has no cap.
    RawConnection other(port, "127.0.0.2");
    EXPECT_TRUE(answered(other));
    std::vector<std::unique_ptr<RawConnection>> proxy;
    for (int i = 0; i < 4; ++i) {
        proxy.push_back(std::make_unique<RawConnection>(port, "127.0.0.3"));
        EXPECT_TRUE(answered(*proxy.back()));
    }

    // Once one of the two closes, the address may connect again (as soon as the service has
    // seen the close).
    first.reset();
    bool again = false;
    for (int i = 0; i < 100 && !again; ++i) {
        RawConnection retry(port);
        again = answered(retry);
        if (!again) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(again);
}

TEST_F(ServiceDefence, RequestTargetLimit) {
    auto service = Start();
    const int port = service->Port();
    // A full forum (3001 characters) encrypts to 6048 hex digits.
    const std::string full(6048, 'A');
    EXPECT_EQ(HttpGet(port, "/forum/forum_send.php?name=full&new=1&datacry=" + full).status, 200);
    EXPECT_EQ(HttpGet(port, "/forum/forum_full.txt").body, full);

    const std::string prefix = "/forum/forum_send.php?name=edge&new=1&datacry=";
    const std::size_t limit = service::kMaxRequestTarget;
    EXPECT_EQ(HttpGet(port, prefix + std::string(limit - prefix.size(), 'B')).status, 200);
    EXPECT_EQ(Stored("edge"), std::string(limit - prefix.size(), 'B'));
    for (const std::size_t size : {limit + 1, std::size_t{20000}}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(HttpGet(port, "/forum/forum_send.php?name=long&new=1&datacry=" +
                                    std::string(size - prefix.size(), 'C')).status,
                  414);
    }
    EXPECT_FALSE(Stored("long"));
    EXPECT_TRUE(WaitForLog(*service, "request=refused reason=\"request target longer than 8192 bytes\" status=414"));
}

// The certificate and keys are made by the openssl command, as an administrator would.
TEST_F(ServiceDefence, TlsServesTheSameAnswers) {
    const auto cert = (folder_ / "cert.pem").string();
    const auto key = (folder_ / "key.pem").string();
    const auto otherKey = (folder_ / "other.pem").string();
    const auto log = folder_ / "openssl.log";
    if (RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1"},
                   log) != 0 ||
        RunProgram({"openssl", "genrsa", "-out", otherKey, "2048"}, log) != 0) {
        GTEST_SKIP() << "the openssl command is needed to make a test certificate";
    }
    ServiceOptions options;
    options.tlsCertificate = cert;
    options.tlsKey = key;
    auto service = Start(options);

    auto overTls = [&](const std::string& target) {
        const std::string command = "printf '" + Request(target, "Connection: close\r\n") +
                                    "' | openssl s_client -connect 127.0.0.1:" +
                                    std::to_string(service->Port()) + " -quiet 2>/dev/null";
        std::string raw;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            std::size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) raw.append(buffer, n);
            ::pclose(pipe);
        }
        const auto answers = ParseAnswers(raw);
        return answers.empty() ? RawAnswer{} : answers[0];
    };
    EXPECT_EQ(overTls("/forum/forum_send.php?name=secure&new=1&datacry=ABCD").status, 200);
    const RawAnswer fetched = overTls("/forum/forum_secure.txt?azar=A1B2");
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, "ABCD");
    EXPECT_EQ(fetched.headers.at("cache-control"), "no-store");
    // Plain HTTP on the TLS port gets no answer.
    EXPECT_EQ(HttpGet(service->Port(), "/forum/forum_secure.txt").status, 0);

    // A key that does not belong to the certificate is refused before anything is served.
    ServiceOptions mismatched = options;
    mismatched.host = "127.0.0.1";
    mismatched.port = 0;
    mismatched.tlsKey = otherKey;
    service::WebService refused(mismatched, service::OpenStore((folder_ / "other.db").string(), 1));
    std::string error;
    EXPECT_FALSE(refused.Bind(error));
    EXPECT_EQ(error, "cannot use the TLS certificate and key (unreadable, or they do not match)");
}

// Requests that a proxy in front and the service could read two ways: each is refused with 400
// on a connection that is then closed, and neither it nor anything hidden behind it is stored.
TEST_F(ServiceDefence, AmbiguousRequestsAreRefusedAndStoreNothing) {
    auto service = Start();
    const int port = service->Port();
    const std::string store = "/forum/forum_send.php?new=1&datacry=AB&name=";
    // What a smuggled second request would store.
    const std::string hidden = "GET " + store + "hidden HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    auto head = [&](const std::string& name, const std::string& headers) {
        return "GET " + store + name + " HTTP/1.1\r\n" + headers + "\r\n";
    };
    const std::string length = "Content-Length: " + std::to_string(hidden.size()) + "\r\n";
    struct Case {
        std::string name;  // the forum the request would store
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"cl_te", head("cl_te", "Host: 127.0.0.1\r\n" + length + "Transfer-Encoding: chunked\r\n") + "0\r\n\r\n" + hidden},
        {"te_cl", head("te_cl", "Host: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n" + length) + "0\r\n\r\n" + hidden},
        {"two_cl", head("two_cl", "Host: 127.0.0.1\r\nContent-Length: 0\r\n" + length) + hidden},
        {"space_cl", head("space_cl", "Host: 127.0.0.1\r\nContent-Length : " + std::to_string(hidden.size()) + "\r\n") + hidden},
        {"tab_cl", head("tab_cl", "Host: 127.0.0.1\r\nContent-Length\t: " + std::to_string(hidden.size()) + "\r\n") + hidden},
        {"gzip", head("gzip", "Host: 127.0.0.1\r\nTransfer-Encoding: gzip\r\n") + hidden},
        {"gzip_chunked", head("gzip_chunked", "Host: 127.0.0.1\r\nTransfer-Encoding: gzip, chunked\r\n") + "0\r\n\r\n" + hidden},
        {"cl_word", head("cl_word", "Host: 127.0.0.1\r\nContent-Length: 1e3\r\n") + hidden},
        {"no_host", head("no_host", "")},
        {"two_hosts", head("two_hosts", "Host: 127.0.0.1\r\nHost: example.org\r\n")},
        {"qXc", "GET " + store + std::string("qXc\0evil", 8) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
        {"ctl", "GET " + store + "ctl\x01x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
        {"del", "GET " + store + "del\x7Fx HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(port);
        ASSERT_TRUE(connection.Connected());
        connection.Send(c.bytes);
        EXPECT_TRUE(connection.ReadUntilClosed());
        const auto answers = ParseAnswers(connection.Received());
        ASSERT_EQ(answers.size(), 1u) << connection.Received();
        EXPECT_EQ(answers[0].status, 400);
        EXPECT_FALSE(Stored(c.name));
    }
    EXPECT_FALSE(Stored("hidden"));
    // The same requests, well formed, are carried out: the checks refuse only the ambiguous.
    EXPECT_EQ(HttpGet(port, store + "plain").status, 200);
    RawConnection chunked(port);
    chunked.Send(head("chunked", "Host: 127.0.0.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n") + "0\r\n\r\n");
    chunked.ReadUntilClosed();
    ASSERT_EQ(ParseAnswers(chunked.Received()).size(), 1u);
    EXPECT_EQ(ParseAnswers(chunked.Received())[0].status, 200);
    EXPECT_TRUE(Stored("chunked"));
}

// A body the service will not take is answered 413, whether it was sent or only announced;
// a client that asks before sending it gets 413 instead of "100 Continue".
TEST_F(ServiceDefence, TooLargeBodiesGetTheir413) {
    auto service = Start();
    const int port = service->Port();
    const std::string head = "GET /forum/forum_send.php?name=big&new=1&datacry=AB HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const std::string over = std::to_string(service::kMaxRequestBody + 1);
    struct Case {
        std::string what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"body sent", head + "Content-Length: " + over + "\r\n\r\n" + std::string(service::kMaxRequestBody + 1, 'x')},
        {"expect continue", head + "Content-Length: 100000\r\nExpect: 100-continue\r\n\r\n"},
        {"announced only", head + "Content-Length: 100000000\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawConnection connection(port);
        connection.Send(c.bytes);
        const auto answers = connection.ReadAnswers(1);
        ASSERT_EQ(answers.size(), 1u) << connection.Received();
        EXPECT_EQ(answers[0].status, 413);
        EXPECT_TRUE(connection.ReadUntilClosed());
    }
    // An unknown expectation is not met.
    RawConnection expect(port);
    expect.Send(head + "Expect: something-else\r\n\r\n");
    const auto answers = expect.ReadAnswers(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 417);
    EXPECT_FALSE(Stored("big"));
    // A small body is read and ignored, as before, after a "100 Continue".
    RawConnection small(port);
    small.Send(head + "Content-Length: 4\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n");
    PollUntil([&] { small.Poll(200ms); return small.Received().find("\r\n\r\n") != std::string::npos || small.Closed(); });
    EXPECT_TRUE(small.Received().starts_with("HTTP/1.1 100 Continue\r\n")) << small.Received();
    small.Send("abcd");
    small.ReadUntilClosed();
    EXPECT_NE(small.Received().find("HTTP/1.1 200"), std::string::npos) << small.Received();
    EXPECT_TRUE(Stored("big"));
}

// The cap on connections that the start line shows is the one the service keeps to, also when
// the open-file limit lowered it.
TEST_F(ServiceDefence, StartLineShowsTheConnectionCapInForce) {
    const auto log = folder_ / "service.log";
    const std::string database = (folder_ / "cap.db").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The hard limit too: the service raises its soft limit to the hard one at start.
        const rlimit files{300, 300};
        ::setrlimit(RLIMIT_NOFILE, &files);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        ::execl(LOCKWARDEN_SERVICE_PATH, "lockwarden-service", "--listen", "127.0.0.1:0", "--db",
                database.c_str(), "--max-connections", "4096", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    std::string text;
    const bool started = PollUntil([&] {
        text = ReadFile(log);
        return text.find("event=started") != std::string::npos;
    });
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(started) << text;
    std::smatch lowered;
    ASSERT_TRUE(std::regex_search(text, lowered, std::regex("event=connection_limit_lowered max_connections=(\\d+)"))) << text;
    EXPECT_LT(std::stoi(lowered[1]), 300);
    EXPECT_NE(text.find("event=started"), std::string::npos);
    EXPECT_NE(text.find(" max_connections=" + lowered[1].str() + " max_per_address="), std::string::npos) << text;
}

// A statement held by a lock is cancelled by PostgreSQL before the request's time is up, and
// the client hears 503 instead of nothing.
TEST_F(ServiceDefence, HeldDatabaseIsAnswered503) {
    auto& cluster = PostgresCluster::Instance();
    if (!cluster.Available()) GTEST_SKIP() << "PostgreSQL tests skipped: " << cluster.Unavailable();
    const std::string database = cluster.NewDatabase();
    ServiceOptions options;
    options.requestTimeout = 5s;
    RunningService running(database, service::OpenStore(database, 2, {}, 500ms), options);
    const int port = running.Port();
    ASSERT_EQ(HttpGet(port, "/forum/forum_send.php?name=held&new=1&datacry=AB").status, 200);

    PGconn* holder = PQconnectdb(database.c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
    auto run = [&](const char* sql) {
        PGresult* result = PQexec(holder, sql);
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        PQclear(result);
        return ok;
    };
    ASSERT_TRUE(run("BEGIN"));
    ASSERT_TRUE(run("LOCK TABLE forums IN ACCESS EXCLUSIVE MODE"));
    const HttpAnswer held = HttpGet(port, "/forum/forum_send.php?name=held&new=0&datacry=CD");
    EXPECT_EQ(held.status, 503);
    EXPECT_TRUE(run("ROLLBACK"));
    PQfinish(holder);
    EXPECT_EQ(HttpGet(port, "/forum/forum_held.txt").body, "AB");
    EXPECT_EQ(HttpGet(port, "/forum/forum_send.php?name=held&new=0&datacry=CD").status, 200);
    EXPECT_TRUE(WaitForLog(running, "request=store_forum error="));
}

}  // namespace
}  // namespace lockwarden::test
