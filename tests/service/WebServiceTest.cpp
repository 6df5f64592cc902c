/*
 * Exercises the storage service over real HTTP, with each parameterised test run once on SQLite
 * and once on PostgreSQL. Each test starts one or more RunningService objects on the fixture's
 * database and sends requests through HttpGet or a RawConnection. It checks status, headers and
 * body, and where it matters it opens the same database through OpenStore to confirm what was
 * stored or left alone. The last tests need no backend parameter: they cover the base path, rate
 * limit and log, the caller address behind proxies, the Cidr and RateLimiter rules, and an
 * unreachable PostgreSQL.
 */
#include "service/HttpProbe.h"
#include "service/ServiceTestSupport.h"
#include "unit/TestSupport.h"

#include <gtest/gtest.h>

namespace lockwarden::test {
namespace {

using service::Cidr;
using service::ServiceOptions;

// Shared forum text, 32 characters long; the HEAD test expects that length as content-length, and
// the log test checks that no log line contains it.
const std::string kDatacry = "0A1B2C3D4E5F60718293A4B5C6D7E8F9";

// One request of a sequence and the answer it must get.
struct Step {
    std::string target;
    int status;
    std::string body;  // checked when not "*"
};

// Compares a received answer with what the step expects. SCOPED_TRACE tags any failure with the
// step's target, so a failing step in a long sequence can be told apart; a body of "*" checks only
// the status.
void ExpectAnswer(const Step& step, int status, const std::string& body) {
    SCOPED_TRACE(step.target);
    EXPECT_EQ(status, step.status);
    if (step.body != "*") {
        EXPECT_EQ(body, step.body);
    }
}

// The same tests run against SQLite and PostgreSQL.
class WebServiceTest : public testing::TestWithParam<std::string> {
protected:
    // Chooses the database by parameter. PostgreSQL gets a fresh database from the shared cluster,
    // or the whole test is skipped when the cluster is unavailable. SQLite gets a file inside this
    // test's own temporary folder, so every test starts from an empty store.
    void SetUp() override {
        if (GetParam() == "postgresql") {
            auto& cluster = PostgresCluster::Instance();
            if (!cluster.Available()) GTEST_SKIP() << "PostgreSQL tests skipped: " << cluster.Unavailable();
            database_ = cluster.NewDatabase();
        } else {
            database_ = (folder_ / "service.db").string();
        }
    }

    // Each call starts another service on the same database_; the two-instance test relies on this
    // to share data between them.
    std::unique_ptr<RunningService> Start(ServiceOptions options = {}) {
        return std::make_unique<RunningService>(database_, options);
    }

    TempDir folder_;
    // A file path for SQLite or an address for PostgreSQL, passed both to RunningService and to
    // OpenStore.
    std::string database_;
};

// The steps run in order on one service, and each depends on the state the earlier ones left. The
// first fetch is 404 because nothing exists yet, new=1 creates, new=0 replaces, and datacry=delete
// removes, so a second delete finds nothing and gets 404. The azar values differ on every fetch
// and never change the answer, and %0D%0A is decoded and stored as a real CR LF.
TEST_P(WebServiceTest, ForumIsCreatedReplacedFetchedAndDeleted) {
    auto service = Start();
    const int port = service->Port();
    const std::vector<Step> steps = {
        {"/forum/forum_team.txt?azar=AB12", 404, "*"},
        {"/forum/forum_send.php?name=team&new=1&datacry=" + kDatacry, 200, "*"},
        {"/forum/forum_team.txt?azar=XY34", 200, kDatacry},
        {"/forum/forum_team.txt", 200, kDatacry},
        // A second "new" forum of the same name would wipe out the first one's text.
        {"/forum/forum_send.php?name=team&new=1&datacry=FFFF", 409, "*"},
        {"/forum/forum_team.txt?azar=0000", 200, kDatacry},
        {"/forum/forum_send.php?name=team&new=0&datacry=ABCD%0D%0AEF01", 200, "*"},
        {"/forum/forum_team.txt?azar=1111", 200, "ABCD\r\nEF01"},
        {"/forum/forum_send.php?name=team&new=0&datacry=delete", 200, "*"},
        {"/forum/forum_team.txt?azar=2222", 404, "*"},
        {"/forum/forum_send.php?name=team&new=0&datacry=delete", 404, "*"},
        // Replacing a forum that is gone stores it again.
        {"/forum/forum_send.php?name=team&new=0&datacry=" + kDatacry, 200, "*"},
        {"/forum/forum_team.txt?azar=3333", 200, kDatacry},
    };
    for (const auto& step : steps) {
        const HttpAnswer answer = HttpGet(port, step.target);
        ExpectAnswer(step, answer.status, answer.body);
    }
}

// Registering a nickname records the caller's address, which for this loopback client is
// 127.0.0.1. It is answered with a trailing newline both at registration and on fetch; a
// registration without a nickname gets 400, and an unknown nickname's file gets 404.
TEST_P(WebServiceTest, ChatAddressIsRecordedAndAnswered) {
    auto service = Start();
    EXPECT_EQ(HttpGet(service->Port(), "/chat/ip_ann.txt").status, 404);
    const HttpAnswer registered = HttpGet(service->Port(), "/chat/ip_server_chat.php?nickname=ann");
    EXPECT_EQ(registered.status, 200);
    EXPECT_EQ(registered.body, "127.0.0.1\n");
    const HttpAnswer fetched = HttpGet(service->Port(), "/chat/ip_ann.txt");
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, "127.0.0.1\n");
    EXPECT_EQ(HttpGet(service->Port(), "/chat/ip_server_chat.php").status, 400);
    EXPECT_EQ(HttpGet(service->Port(), "/chat/ip_bob.txt").status, 404);
}

// A forum named keep is stored first, so the test can show that refused requests leave existing
// data untouched. Every case below must get 400, and nameAfterwards gives the decoded name that
// must not appear in the database afterwards.
TEST_P(WebServiceTest, HostileValuesAreRefusedAndStoreNothing) {
    auto service = Start();
    const int port = service->Port();
    ASSERT_EQ(HttpGet(port, "/forum/forum_send.php?name=keep&new=1&datacry=" + kDatacry).status, 200);

    // Thirty-two characters is refused for forum names and for nicknames alike.
    const std::string name32(32, 'n');
    struct Case {
        std::string target;
        std::string nameAfterwards;  // must not exist afterwards ("" to skip)
    };
    // The cases cover slashes and backslashes, dot names, control bytes, an over-long name and an
    // empty name. They also cover datacry that is non-hex, empty or badly percent-encoded, new
    // that is 2 or missing, repeated parameters, a delete word with a trailing space, a missing
    // datacry, and parent-folder segments or a NUL in the fetch path.
    const std::vector<Case> cases = {
        {"/forum/forum_send.php?name=a%2Fb&new=1&datacry=" + kDatacry, "a/b"},
        {"/forum/forum_send.php?name=a%5Cb&new=1&datacry=" + kDatacry, "a\\b"},
        {"/forum/forum_send.php?name=..&new=1&datacry=" + kDatacry, ".."},
        {"/forum/forum_send.php?name=.&new=1&datacry=" + kDatacry, "."},
        {"/forum/forum_send.php?name=a%00b&new=1&datacry=" + kDatacry, ""},
        {"/forum/forum_send.php?name=a%0Ab&new=1&datacry=" + kDatacry, ""},
        {"/forum/forum_send.php?name=a%01b&new=1&datacry=" + kDatacry, ""},
        {"/forum/forum_send.php?name=a%7Fb&new=1&datacry=" + kDatacry, ""},
        {"/forum/forum_send.php?name=" + name32 + "&new=1&datacry=" + kDatacry, name32},
        {"/forum/forum_send.php?name=&new=1&datacry=" + kDatacry, ""},
        {"/forum/forum_send.php?name=x&new=1&datacry=12G4", "x"},
        {"/forum/forum_send.php?name=x&new=1&datacry=", "x"},
        {"/forum/forum_send.php?name=x&new=1&datacry=%ZZ", "x"},
        {"/forum/forum_send.php?name=x&new=2&datacry=" + kDatacry, "x"},
        {"/forum/forum_send.php?name=x&datacry=" + kDatacry, "x"},
        {"/forum/forum_send.php?name=x&name=y&new=1&datacry=" + kDatacry, "x"},
        {"/forum/forum_send.php?name=keep&new=1&new=0&datacry=" + kDatacry, ""},
        {"/forum/forum_send.php?name=keep&new=0&datacry=delete%20", ""},
        {"/forum/forum_send.php?name=keep&new=0", ""},
        {"/forum/forum_..%2F..%2Fetc%2Fpasswd.txt", ""},
        {"/forum/forum_a%00.txt", ""},
        {"/chat/ip_server_chat.php?nickname=" + name32, ""},
        {"/chat/ip_server_chat.php?nickname=..", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(HttpGet(port, c.target).status, 400);
    }
    // A megabyte of datacry is stopped by the HTTP layer before it is even parsed.
    const HttpAnswer huge =
        HttpGet(port, "/forum/forum_send.php?name=big&new=1&datacry=" + std::string(1 << 20, 'A'));
    // 1 << 20 is 1048576 characters, far past the request-line limit, so the answer is 414 URI Too
    // Long rather than 400.
    EXPECT_EQ(huge.status, 414);
    EXPECT_EQ(HttpGet(port, "/forum/forum_big.txt").status, 404);

    // An unknown path is 404, not 400: only malformed values of known requests are refused.
    EXPECT_EQ(HttpGet(port, "/forum/nothing_here").status, 404);

    // Straight into the database: no refused name was stored, under any spelling, and the
    // forum that was there is untouched.
    auto store = service::OpenStore(database_, 1);
    // Only cases whose decoded name is a usable key are looked up here; the rest are covered by
    // the list below.
    for (const auto& c : cases) {
        if (!c.nameAfterwards.empty()) {
            EXPECT_FALSE(store->FetchForum(c.nameAfterwards)) << c.target;
        }
    }
    // Also tries the spellings a lax decoder could have produced: the letters alone or joined, the
    // name with a real NUL byte (length 3 given explicitly, since a C string would end at the
    // NUL), the newline form, the oversized forum, and the second value of a repeated name.
    for (const std::string& name : std::vector<std::string>{"a", "b", "ab", std::string("a\0b", 3), "a\nb", "big", "y"}) {
        EXPECT_FALSE(store->FetchForum(name)) << name;
    }
    EXPECT_EQ(store->FetchForum("keep"), kDatacry);
}

// Each name is stored with new=1 and fetched through its percent-encoded file path. The datacry is
// ABCDEF followed by the name's byte length, so each name gets different text and a mix-up between
// them shows. For example, the first name is 26 bytes, which gives ABCDEF26.
TEST_P(WebServiceTest, NamesFullOfQuotesAndSqlAreOrdinaryText) {
    auto service = Start();
    const int port = service->Port();
    ASSERT_EQ(HttpGet(port, "/forum/forum_send.php?name=other&new=1&datacry=" + kDatacry).status, 200);
    // Each name as typed, and as a client percent-encodes it.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"x'); DROP TABLE forums; --", "x%27%29%3B%20DROP%20TABLE%20forums%3B%20--"},
        {"\"quoted\" & #hash", "%22quoted%22%20%26%20%23hash"},
        {"a+b %20", "a%2Bb%20%2520"},
        {"caf\xC3\xA9 \xE9", "caf%C3%A9%20%E9"},
    };
    // The third name keeps a literal plus and a literal %20; the fourth mixes UTF-8 with a lone
    // non-UTF-8 byte, and each is stored byte for byte.
    for (const auto& [name, encoded] : names) {
        SCOPED_TRACE(name);
        const std::string datacry = "ABCDEF" + std::to_string(name.size());
        EXPECT_EQ(HttpGet(port, "/forum/forum_send.php?name=" + encoded + "&new=1&datacry=" + datacry).status, 200);
        const HttpAnswer fetched = HttpGet(port, "/forum/forum_" + encoded + ".txt?azar=A1B2");
        EXPECT_EQ(fetched.status, 200);
        EXPECT_EQ(fetched.body, datacry);
    }
    // '+' in a query value is a space, as every form sender means it.
    EXPECT_EQ(HttpGet(port, "/forum/forum_send.php?name=plus+sign&new=1&datacry=AB").status, 200);
    // A plus is decoded to a space only in the query; in the fetch path the space must be written
    // as %20.
    EXPECT_EQ(HttpGet(port, "/forum/forum_plus%20sign.txt").body, "AB");

    // The forum stored before the quote-laden names must still hold its text.
    const HttpAnswer other = HttpGet(port, "/forum/forum_other.txt");
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.body, kDatacry);
}

// The two services get different ports, and each write through one is seen by the other at once:
// the 409 for a duplicate new, a replace, a chat record and a delete. The test fails if either
// service answered from a copy of its own.
TEST_P(WebServiceTest, TwoInstancesOnOneDatabaseSeeEachOthersWrites) {
    auto first = Start();
    auto second = Start();
    ASSERT_NE(first->Port(), second->Port());
    EXPECT_EQ(HttpGet(first->Port(), "/forum/forum_send.php?name=shared&new=1&datacry=" + kDatacry).status, 200);
    EXPECT_EQ(HttpGet(second->Port(), "/forum/forum_shared.txt").body, kDatacry);
    EXPECT_EQ(HttpGet(second->Port(), "/forum/forum_send.php?name=shared&new=1&datacry=AAAA").status, 409);
    EXPECT_EQ(HttpGet(second->Port(), "/forum/forum_send.php?name=shared&new=0&datacry=BBBB").status, 200);
    EXPECT_EQ(HttpGet(first->Port(), "/forum/forum_shared.txt").body, "BBBB");
    EXPECT_EQ(HttpGet(first->Port(), "/chat/ip_server_chat.php?nickname=host").status, 200);
    EXPECT_EQ(HttpGet(second->Port(), "/chat/ip_host.txt").body, "127.0.0.1\n");
    EXPECT_EQ(HttpGet(second->Port(), "/forum/forum_send.php?name=shared&new=0&datacry=delete").status, 200);
    EXPECT_EQ(HttpGet(first->Port(), "/forum/forum_shared.txt").status, 404);
}

// Several requests in one write: each is answered, in order, or the connection is closed and
// the ones left unanswered are not carried out; the client sends those again.
TEST_P(WebServiceTest, PipelinedRequestsAreAnsweredInOrderOrNotCarriedOut) {
    auto service = Start();
    const int port = service->Port();
    const std::vector<Step> steps = {
        {"/forum/forum_send.php?name=p1&new=1&datacry=AA01", 200, "*"},
        {"/forum/forum_p1.txt?azar=0001", 200, "AA01"},
        {"/forum/forum_send.php?name=p2&new=1&datacry=AA02", 200, "*"},
        {"/chat/ip_server_chat.php?nickname=piped", 200, "127.0.0.1\n"},
        {"/forum/forum_send.php?name=p1&new=1&datacry=FFFF", 409, "*"},
        {"/forum/forum_send.php?name=p3&new=1&datacry=AA03", 200, "*"},
        {"/forum/forum_p3.txt?azar=0002", 200, "AA03"},
    };
    // All seven requests are joined and sent in a single write, so the service finds them together
    // in one read buffer.
    std::string batch;
    for (const auto& step : steps) {
        batch += "GET " + step.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    }
    RawConnection connection(port);
    ASSERT_TRUE(connection.Send(batch));
    // ReadAnswers returns at most the number asked for; fewer means the service closed the
    // connection after answering only some.
    const auto answers = connection.ReadAnswers(steps.size());
    ASSERT_GE(answers.size(), 1u);
    for (std::size_t i = 0; i < answers.size(); ++i) ExpectAnswer(steps[i], answers[i].status, answers[i].body);
    // When the batch was cut short, the last answer must announce Connection: close. The
    // connection must then really close, and no further answer may arrive before the close.
    if (answers.size() < steps.size()) {
        // Said, and done at once: no waiting for a keep-alive timer.
        EXPECT_EQ(answers.back().headers.at("connection"), "close");
        EXPECT_TRUE(connection.ReadUntilClosed());
        EXPECT_EQ(ParseAnswers(connection.Received()).size(), answers.size());
    }
    auto store = service::OpenStore(database_, 1);
    // Tells whether a request with this prefix was among the answered steps, so that each write's
    // effect can be required exactly when it was answered.
    const auto answered = [&](const std::string& prefix) {
        for (std::size_t i = 0; i < answers.size(); ++i) {
            if (steps[i].target.starts_with(prefix)) return true;
        }
        return false;
    };
    EXPECT_EQ(store->FetchForum("p2").has_value(), answered("/forum/forum_send.php?name=p2"));
    EXPECT_EQ(store->FetchForum("p3").has_value(), answered("/forum/forum_send.php?name=p3"));
    EXPECT_EQ(store->FetchChatAddress("piped").has_value(), answered("/chat/ip_server_chat.php"));

    // The unanswered requests are sent again one by one and must now get their original expected
    // answers; for example, the duplicate p1 is still 409.
    for (std::size_t i = answers.size(); i < steps.size(); ++i) {
        const HttpAnswer again = HttpGet(port, steps[i].target);
        ExpectAnswer(steps[i], again.status, again.body);
    }
    // After every step has run, each forum holds its first text, and the refused FFFF never
    // replaced AA01.
    EXPECT_EQ(store->FetchForum("p1"), "AA01");
    EXPECT_EQ(store->FetchForum("p2"), "AA02");
    EXPECT_EQ(store->FetchForum("p3"), "AA03");
}

// HEAD looks and never changes anything; the requests that store or record refuse it.
TEST_P(WebServiceTest, HeadHasNoSideEffects) {
    auto service = Start();
    const int port = service->Port();
    ASSERT_EQ(HttpGet(port, "/forum/forum_send.php?name=kept&new=1&datacry=" + kDatacry).status, 200);
    struct Case {
        std::string method;
        std::string target;
        int status;
        std::string allow;  // "" when there must be none
        std::size_t length;
    };
    // HEAD on an endpoint that stores or records gets 405 with Allow: GET. Any other method gets
    // Allow: GET, HEAD whatever the endpoint, as the POST to forum_send.php shows.
    const std::vector<Case> cases = {
        {"HEAD", "/forum/forum_send.php?name=head&new=1&datacry=" + kDatacry, 405, "GET", 0},
        {"HEAD", "/forum/forum_send.php?name=kept&new=0&datacry=ABCD", 405, "GET", 0},
        {"HEAD", "/forum/forum_send.php?name=kept&new=0&datacry=delete", 405, "GET", 0},
        {"HEAD", "/chat/ip_server_chat.php?nickname=head", 405, "GET", 0},
        {"HEAD", "/forum/forum_kept.txt?azar=AB12", 200, "", kDatacry.size()},
        {"HEAD", "/forum/forum_head.txt", 404, "", 0},
        {"HEAD", "/chat/ip_head.txt", 404, "", 0},
        {"POST", "/forum/forum_send.php?name=head&new=1&datacry=" + kDatacry, 405, "GET, HEAD", 0},
        {"DELETE", "/forum/forum_kept.txt", 405, "GET, HEAD", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        // Each case gets its own connection, and Connection: close lets ReadUntilClosed end when
        // the service closes it.
        RawConnection connection(port);
        ASSERT_TRUE(connection.Send(c.method + " " + c.target +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
        EXPECT_TRUE(connection.ReadUntilClosed());
        // The flag tells the parser that the answer is to a HEAD, so a content-length is not taken
        // as a body still to be read.
        const auto answers = ParseAnswers(connection.Received(), {c.method == "HEAD"});
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].status, c.status);
        EXPECT_EQ(answers[0].headers.count("allow") ? answers[0].headers.at("allow") : "", c.allow);
        if (c.method == "HEAD") {
            // Headers only: nothing follows them.
            EXPECT_EQ(connection.Received().find("\r\n\r\n") + 4, connection.Received().size());
            if (c.length > 0) {
                // For a forum that exists, content-length gives the size the stored text would
                // have, here 32, although no body is sent.
                EXPECT_EQ(answers[0].headers.at("content-length"), std::to_string(c.length));
            }
        }
    }
    // The database must show that no HEAD, POST or DELETE changed anything.
    auto store = service::OpenStore(database_, 1);
    EXPECT_EQ(store->FetchForum("kept"), kDatacry);
    EXPECT_FALSE(store->FetchForum("head"));
    EXPECT_FALSE(store->FetchChatAddress("head"));
}

// One request on its own connection, its answer with the headers.
RawAnswer Exchange(int port, const std::string& target, const std::string& headers = {}) {
    // The caller's headers must each end in CRLF, and Connection: close is appended after them.
    // When no answer is read, an empty RawAnswer is returned rather than taking the front of an
    // empty list.
    RawConnection connection(port);
    connection.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "Connection: close\r\n\r\n");
    const auto answers = connection.ReadAnswers(1);
    return answers.empty() ? RawAnswer{} : answers.front();
}

// The tag is the quoted SHA-256 hex digest of the stored text. The cases run as a chain: after
// each one, team is fetched again, so each case's storedAfter is the state the next case starts
// from.
TEST_P(WebServiceTest, ForumWritesAreConditionalOnTheEntityTag) {
    auto service = Start();
    const int port = service->Port();
    const std::string store = "/forum/forum_send.php?name=team&new=0&datacry=";
    // SHA-256 of "abc" and of "abcd", the published answers.
    const std::string tagAbc = "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"";
    const std::string tagAbcd = "\"88d4266fd4e6338d13b845fcf289579d209c897823b9217da3e161936f031589\"";

    // A new forum through If-None-Match: the store tells the tag of what it stored.
    RawAnswer answer = Exchange(port, store + "abc", "If-None-Match: *\r\n");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.headers["etag"], tagAbc);
    answer = Exchange(port, "/forum/forum_team.txt?azar=AB12");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "abc");
    EXPECT_EQ(answer.headers["etag"], tagAbc);

    struct Case {
        std::string target;
        std::string headers;
        int status;
        std::string storedAfter;  // "" when the forum must be gone
    };
    // If-None-Match: * fails with 412 once the forum exists, and so does If-Match with another tag
    // or with a weak W/ tag. An unquoted tag, If-None-Match with a specific tag, or any condition
    // together with new=1 gets 400. If-Match succeeds when any listed tag matches, whether in a
    // comma list or in repeated headers. The * form matches only a forum that exists, so after the
    // delete both the store and the delete with If-Match: * get 412.
    const std::vector<Case> cases = {
        // Someone else's text, or none: refused, nothing changes.
        {store + "ffff", "If-None-Match: *\r\n", 412, "abc"},
        {store + "ffff", "If-Match: " + tagAbcd + "\r\n", 412, "abc"},
        {store + "ffff", "If-Match: W/" + tagAbc + "\r\n", 412, "abc"},
        {"/forum/forum_send.php?name=team&new=0&datacry=delete", "If-Match: " + tagAbcd + "\r\n", 412, "abc"},
        {store + "ffff", "If-Match: abc\r\n", 400, "abc"},
        {store + "ffff", "If-None-Match: " + tagAbc + "\r\n", 400, "abc"},
        {"/forum/forum_send.php?name=team&new=1&datacry=ffff", "If-Match: " + tagAbc + "\r\n", 400, "abc"},
        // The text the client saw, one of a list, or any text at all.
        {store + "abcd", "If-Match: " + tagAbc + "\r\n", 200, "abcd"},
        {store + "abc", "If-Match: \"00\", " + tagAbcd + "\r\n", 200, "abc"},
        {store + "abcd", "If-Match: \"00\"\r\nIf-Match: " + tagAbc + "\r\n", 200, "abcd"},
        {store + "abc", "If-Match: *\r\n", 200, "abc"},
        {"/forum/forum_send.php?name=team&new=0&datacry=delete", "If-Match: " + tagAbc + "\r\n", 200, ""},
        {store + "abc", "If-Match: *\r\n", 412, ""},
        {"/forum/forum_send.php?name=team&new=0&datacry=delete", "If-Match: *\r\n", 412, ""},
        // An older client's plain store works as it always did.
        {store + "abc", "", 200, "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " / " + c.headers);
        EXPECT_EQ(Exchange(port, c.target, c.headers).status, c.status);
        const RawAnswer fetched = Exchange(port, "/forum/forum_team.txt?azar=CD34");
        if (c.storedAfter.empty()) {
            EXPECT_EQ(fetched.status, 404);
        } else {
            EXPECT_EQ(fetched.body, c.storedAfter);
        }
    }
    // Nothing else answers with a tag.
    EXPECT_EQ(Exchange(port, "/chat/ip_server_chat.php?nickname=ann").headers.count("etag"), 0u);
    EXPECT_EQ(Exchange(port, "/chat/ip_ann.txt", "If-Match: \"x\"\r\n").headers.count("etag"), 0u);
}

// The name generator appends the backend to each test name, so the SQLite and PostgreSQL runs of
// one test can be told apart.
INSTANTIATE_TEST_SUITE_P(Backends, WebServiceTest, testing::Values("sqlite", "postgresql"),
                         [](const testing::TestParamInfo<std::string>& backend) { return backend.param; });

// With basePath /lw/, requests are routed only under that prefix, so the same fetch without it
// gets 404.
TEST(WebServiceOptions, BasePathRateLimitAndLog) {
    TempDir folder;
    ServiceOptions options;
    options.basePath = "/lw/";
    options.rateLimit = 3;
    RunningService service((folder / "s.db").string(), options);
    const int port = service.Port();
    EXPECT_EQ(HttpGet(port, "/lw/forum/forum_send.php?name=f&new=1&datacry=" + kDatacry).status, 200);
    EXPECT_EQ(HttpGet(port, "/forum/forum_f.txt").status, 404);
    EXPECT_EQ(HttpGet(port, "/lw/forum/forum_f.txt").status, 200);
    // The bucket holds three requests and refills at three a second: a burst right after
    // is refused.
    int limited = 0;
    // Even if the bucket were full again, six requests sent this quickly can get at most three
    // through, so at least three must get 429.
    for (int i = 0; i < 6; ++i) limited += HttpGet(port, "/lw/forum/forum_f.txt").status == 429;
    EXPECT_GE(limited, 3);

    // No log line may contain the stored text or a newline, and a successful store must appear as
    // request=store_forum status=200.
    const auto log = service.Log();
    ASSERT_FALSE(log.empty());
    bool sawStore = false;
    for (const auto& line : log) {
        EXPECT_EQ(line.find(kDatacry), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos);
        sawStore |= line.find("request=store_forum status=200") != std::string::npos;
    }
    EXPECT_TRUE(sawStore);
}

TEST(WebServiceOptions, CallerAddressBelievesOnlyTrustedProxies) {
    TempDir folder;
    ServiceOptions options;
    options.trustedProxies = {*Cidr::Parse("10.0.0.0/8"), *Cidr::Parse("192.168.1.1")};
    RunningService running((folder / "s.db").string(), options);
    auto& service = running.Service();
    struct Case {
        std::string peer, forwarded, caller;  // "" caller: none
    };
    const std::vector<Case> cases = {
        {"203.0.113.5", "1.2.3.4", "203.0.113.5"},         // not a proxy: header ignored
        {"10.1.2.3", "", "10.1.2.3"},                      // a proxy that added nothing
        {"10.1.2.3", "198.51.100.7", "198.51.100.7"},
        {"10.1.2.3", "6.6.6.6, 198.51.100.7", "198.51.100.7"},  // the caller's own claim is ignored
        {"10.1.2.3", "198.51.100.7, 192.168.1.1", "198.51.100.7"},
        {"10.1.2.3", "10.9.9.9, 10.8.8.8", "10.9.9.9"},
        {"10.1.2.3", "garbage", ""},
        {"::ffff:10.1.2.3", "198.51.100.7", "198.51.100.7"},
        {"::1", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer + " / " + c.forwarded);
        const auto caller = service.CallerAddress(c.peer, c.forwarded);
        EXPECT_EQ(caller ? service::FormatIPv4(*caller) : "", c.caller);
    }
    EXPECT_EQ(HttpGet(running.Port(), "/chat/ip_server_chat.php?nickname=a", "X-Forwarded-For: 9.9.9.9\r\n").body,
              "127.0.0.1\n");
}

// A prefix above 32, a three-part address and an empty prefix are all refused, and /0 contains
// every address. A limiter of 2 lets two requests through per caller at one instant and refuses
// the third. Half a second later it allows exactly one more, so it refills at two a second.
TEST(WebServiceOptions, CidrAndRateLimiterRules) {
    EXPECT_FALSE(Cidr::Parse("10.0.0.0/33"));
    EXPECT_FALSE(Cidr::Parse("10.0.0/8"));
    EXPECT_FALSE(Cidr::Parse("10.0.0.0/"));
    EXPECT_TRUE(Cidr::Parse("0.0.0.0/0")->Contains(*service::ParseIPv4("8.8.8.8")));
    EXPECT_FALSE(Cidr::Parse("10.0.0.0/8")->Contains(*service::ParseIPv4("11.0.0.1")));

    service::RateLimiter limiter(2);
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    EXPECT_TRUE(limiter.Allow("a", start));
    EXPECT_TRUE(limiter.Allow("a", start));
    EXPECT_FALSE(limiter.Allow("a", start));
    EXPECT_TRUE(limiter.Allow("b", start));  // per caller
    EXPECT_TRUE(limiter.Allow("a", start + std::chrono::milliseconds(500)));
    EXPECT_FALSE(limiter.Allow("a", start + std::chrono::milliseconds(500)));
}

// Nothing listens on a free loopback port, so the connection fails, and connect_timeout=5 bounds
// the wait. OpenStore must throw StoreError instead of returning a store.
TEST(WebServiceStore, UnreachablePostgresIsReportedNotIgnored) {
    const std::string address = "postgresql://postgres@127.0.0.1:" +
                                std::to_string(FreeLoopbackPort()) + "/none?connect_timeout=5";
    EXPECT_THROW(service::OpenStore(address, 1), service::StoreError);
}

}  // namespace
}  // namespace lockwarden::test
