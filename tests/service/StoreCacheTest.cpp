// What a service instance on PostgreSQL keeps in memory of what it read, and how the other
// instances' writes reach it: the cache on its own, then two real instances on one database.

#include "service/HttpProbe.h"
#include "service/ReadCache.h"
#include "service/ServiceTestSupport.h"
#include "unit/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace lockwarden::test {
namespace {

using service::ReadCache;
using namespace std::chrono_literals;

const ReadCache::Clock::time_point kStart{};

TEST(ReadCache, AnswersFromMemoryOnlyWhatNoChangeHasOvertaken) {
    ReadCache cache(1s, 1 << 20);
    // Not listening for changes yet: nothing is kept.
    auto deaf = cache.Find("fteam", kStart);
    EXPECT_FALSE(deaf.hit);
    EXPECT_EQ(deaf.ticket, 0u);
    cache.Fill("fteam", deaf.ticket, "AA");
    cache.SetLive(true);
    EXPECT_FALSE(cache.Find("fteam", kStart).hit);

    struct Case {
        const char* what;
        std::function<void(ReadCache&, const std::string& key)> between;  // between Find and Fill
        bool kept;
    };
    const std::vector<Case> cases = {
        {"nothing happened", [](ReadCache&, const std::string&) {}, true},
        {"the key changed", [](ReadCache& c, const std::string& key) { c.Drop(key); }, false},
        {"another key changed", [](ReadCache& c, const std::string&) { c.Drop("fother"); }, true},
        {"the listener was lost", [](ReadCache& c, const std::string&) { c.SetLive(false); }, false},
        {"the listener was lost and is back",
         [](ReadCache& c, const std::string&) {
             c.SetLive(false);
             c.SetLive(true);
         },
         false},
        {"a later read began", [](ReadCache& c, const std::string& key) { c.Find(key, kStart); }, false},
    };
    int round = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        cache.SetLive(true);
        const std::string key = "f" + std::to_string(round++);
        const auto miss = cache.Find(key, kStart);
        ASSERT_FALSE(miss.hit);
        ASSERT_NE(miss.ticket, 0u);
        test.between(cache, key);
        cache.Fill(key, miss.ticket, "0A1B");
        const auto again = cache.Find(key, kStart + 1ms);
        EXPECT_EQ(again.hit != nullptr, test.kept);
        if (again.hit) {
            EXPECT_EQ(*again.hit, ReadCache::Value("0A1B"));
        }
    }
}

TEST(ReadCache, KeepsAbsenceTooAndForgetsWithAgeAndBudget) {
    ReadCache cache(1s, 3000);
    cache.SetLive(true);
    const auto absent = cache.Find("cnobody", kStart);
    cache.Fill("cnobody", absent.ticket, std::nullopt);
    const auto known = cache.Find("cnobody", kStart + 999ms);
    ASSERT_TRUE(known.hit);
    EXPECT_FALSE(known.hit->has_value());
    // An answer read a second ago is read again, however quiet the notices were.
    EXPECT_FALSE(cache.Find("cnobody", kStart + 1s).hit);

    // Room for about two values of 1,000 bytes: older ones make way, the newest stays.
    const std::string text(1000, 'A');
    for (int i = 0; i < 10; ++i) {
        const std::string key = "f" + std::to_string(i);
        cache.Fill(key, cache.Find(key, kStart).ticket, text);
    }
    int kept = 0;
    for (int i = 0; i < 10; ++i) kept += cache.Find("f" + std::to_string(i), kStart).hit ? 1 : 0;
    EXPECT_GE(kept, 1);
    EXPECT_LE(kept, 2);
}

// The store's own log lines, for the instants a test waits for.
class StoreLogLines {
public:
    service::StoreLog Sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    int Count(const std::string& marker) {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
            return line.find(marker) != std::string::npos;
        }));
    }
    // Waits, at most 20 s, until `marker` has been logged `times` times.
    bool WaitFor(const std::string& marker, int times) {
        return PollUntil([&] { return Count(marker) >= times; }, 20s);
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Asks until the answer is `body` (at most 20 s); the last answer.
HttpAnswer PollFor(int port, const std::string& target, int status, const std::string& body) {
    HttpAnswer answer;
    PollUntil(
        [&] {
            answer = HttpGet(port, target);
            return answer.status == status && answer.body == body;
        },
        20s);
    return answer;
}

class PostgresInstances : public testing::Test {
protected:
    void SetUp() override {
        auto& cluster = PostgresCluster::Instance();
        if (!cluster.Available()) GTEST_SKIP() << "PostgreSQL tests skipped: " << cluster.Unavailable();
        database_ = cluster.NewDatabase();
    }

    // An instance whose answers would stay in memory for an hour: whatever a test sees change
    // reached it as a notice, or by the loss of the listening connection.
    std::unique_ptr<RunningService> Start(StoreLogLines& log) {
        service::PostgresCacheOptions cache;
        cache.maxAge = std::chrono::hours(1);
        cache.log = log.Sink();
        auto instance = std::make_unique<RunningService>(
            database_, service::OpenPostgresStore(database_, 2, std::move(cache)));
        EXPECT_TRUE(log.WaitFor("event=store_listening", 1));
        return instance;
    }

    // Runs SQL of the test's own on the database; false with the reason logged.
    bool Sql(const std::string& sql) {
        PGconn* connection = PQconnectdb(database_.c_str());
        PGresult* result = PQexec(connection, sql.c_str());
        const auto status = PQresultStatus(result);
        const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
        if (!ok) ADD_FAILURE() << PQerrorMessage(connection);
        PQclear(result);
        PQfinish(connection);
        return ok;
    }

    // Changes a forum behind every instance's back: no trigger runs, so no notice goes out,
    // as when one is lost with its connection.
    bool ChangeUnannounced(const std::string& name, const std::string& datacry) {
        return Sql("SET session_replication_role = replica; UPDATE forums SET datacry = convert_to('" +
                   datacry + "', 'UTF8') WHERE name = convert_to('" + name + "', 'UTF8')");
    }

    std::string database_;
};

TEST_F(PostgresInstances, WriteOnOneInstanceIsReadOnTheOther) {
    StoreLogLines firstLog;
    StoreLogLines secondLog;
    auto first = Start(firstLog);
    auto second = Start(secondLog);
    const std::string forum = "/forum/forum_shared.txt";
    const std::string chat = "/chat/ip_host.txt";
    // The other instance has read (and kept) that there is nothing yet.
    EXPECT_EQ(HttpGet(second->Port(), forum).status, 404);
    EXPECT_EQ(HttpGet(second->Port(), chat).status, 404);

    struct Change {
        std::string request;
        std::string read;
        int status;
        std::string body;
    };
    const std::vector<Change> changes = {
        {"/forum/forum_send.php?name=shared&new=1&datacry=0A1B", forum, 200, "0A1B"},
        {"/forum/forum_send.php?name=shared&new=0&datacry=2C3D", forum, 200, "2C3D"},
        {"/chat/ip_server_chat.php?nickname=host", chat, 200, "127.0.0.1\n"},
        {"/forum/forum_send.php?name=shared&new=0&datacry=delete", forum, 404, "not found\n"},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.request);
        ASSERT_EQ(HttpGet(first->Port(), change.request).status, 200);
        const auto seen = PollFor(second->Port(), change.read, change.status, change.body);
        EXPECT_EQ(seen.status, change.status);
        EXPECT_EQ(seen.body, change.body);
    }
    // Emptying the table, as an administrator might, is heard of too.
    ASSERT_EQ(HttpGet(first->Port(), "/forum/forum_send.php?name=shared&new=1&datacry=4E5F").status, 200);
    EXPECT_EQ(PollFor(second->Port(), forum, 200, "4E5F").body, "4E5F");
    ASSERT_TRUE(Sql("TRUNCATE forums"));
    EXPECT_EQ(PollFor(second->Port(), forum, 404, "not found\n").status, 404);
}

TEST_F(PostgresInstances, OwnWritesAreReadBackAtOnce) {
    StoreLogLines firstLog;
    StoreLogLines secondLog;
    auto first = Start(firstLog);
    auto second = Start(secondLog);
    const int port = second->Port();
    struct Step {
        std::string target;
        int status;
        std::string body;
    };
    // Each write is followed at once by a read of what it changed, which was read (and kept)
    // before it.
    const std::vector<Step> steps = {
        {"/forum/forum_own.txt", 404, "not found\n"},
        {"/forum/forum_send.php?name=own&new=1&datacry=AA01", 200, "stored\n"},
        {"/forum/forum_own.txt", 200, "AA01"},
        {"/forum/forum_send.php?name=own&new=0&datacry=BB02", 200, "stored\n"},
        {"/forum/forum_own.txt", 200, "BB02"},
        {"/forum/forum_send.php?name=own&new=0&datacry=delete", 200, "deleted\n"},
        {"/forum/forum_own.txt", 404, "not found\n"},
        {"/chat/ip_me.txt", 404, "not found\n"},
        {"/chat/ip_server_chat.php?nickname=me", 200, "127.0.0.1\n"},
        {"/chat/ip_me.txt", 200, "127.0.0.1\n"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.target);
        const auto answer = HttpGet(port, step.target);
        EXPECT_EQ(answer.status, step.status);
        EXPECT_EQ(answer.body, step.body);
    }
}

TEST_F(PostgresInstances, LostListenerLeavesNoStaleReads) {
    StoreLogLines firstLog;
    StoreLogLines secondLog;
    auto first = Start(firstLog);
    ASSERT_EQ(HttpGet(first->Port(), "/forum/forum_send.php?name=lost&new=1&datacry=0001").status, 200);
    ASSERT_EQ(HttpGet(first->Port(), "/forum/forum_send.php?name=quiet&new=1&datacry=0A01").status, 200);
    // The second instance begins listening after those writes: no notice of them is on its way.
    auto second = Start(secondLog);
    const int port = second->Port();
    EXPECT_EQ(HttpGet(port, "/forum/forum_lost.txt").body, "0001");

    // A change whose notice never comes is not seen while the listener is known to listen...
    ASSERT_TRUE(ChangeUnannounced("lost", "0002"));
    EXPECT_EQ(HttpGet(port, "/forum/forum_lost.txt").body, "0001");

    // ...but once its connection is lost, nothing kept from before is answered.
    ASSERT_TRUE(Sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                    " WHERE application_name = 'lockwarden-service listener'"
                    " AND datname = current_database()"));
    const auto after = PollFor(port, "/forum/forum_lost.txt", 200, "0002");
    EXPECT_EQ(after.body, "0002");
    EXPECT_TRUE(secondLog.WaitFor("event=store_listener_lost", 1));
    ASSERT_TRUE(secondLog.WaitFor("event=store_listening", 2));
    // Listening again, it answers what is stored now, not what it kept before the loss.
    EXPECT_EQ(HttpGet(port, "/forum/forum_lost.txt").body, "0002");

    // Listening again, it keeps answers again, and hears of changes again.
    EXPECT_EQ(HttpGet(port, "/forum/forum_quiet.txt").body, "0A01");
    ASSERT_TRUE(ChangeUnannounced("quiet", "0A02"));
    EXPECT_EQ(HttpGet(port, "/forum/forum_quiet.txt").body, "0A01");
    ASSERT_EQ(HttpGet(first->Port(), "/forum/forum_send.php?name=quiet&new=0&datacry=0A03").status, 200);
    EXPECT_EQ(PollFor(port, "/forum/forum_quiet.txt", 200, "0A03").body, "0A03");
}

}  // namespace
}  // namespace lockwarden::test
