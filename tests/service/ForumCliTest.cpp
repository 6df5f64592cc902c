/*
 * Drives the command-line program's forum commands against a service running on a SQLite database
 * in a temporary folder, and checks each outcome twice: in what the program prints and exits with,
 * and in the encrypted forum read straight from that database. The ForumCli fixture puts "forum"
 * before each argument list and "--service" with the running service's base address after it, then
 * hands arguments, password and standard input to RunCli. Stored opens the store on the same file
 * at every call, so it reads what the service committed. ForumCliTogether repeats a posting race
 * on the SQLite and PostgreSQL back ends.
 */
#include "cli/CliRunner.h"
#include "forums/ForumContent.h"
#include "service/ServiceTestSupport.h"
#include "unit/TestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace lockwarden::test {
namespace {

class ForumCli : public testing::Test {
protected:
    // Declared before the service because members are built in declaration order and destroyed in
    // reverse, so the folder holds the database for the service's whole life.
    TempDir folder;
    RunningService service{(folder / "service.db").string()};

    // The password defaults to the group's; pass std::nullopt for a command that must run without
    // one, such as delete. `input` becomes the program's standard input, which is where post reads
    // its text.
    CliResult Forum(std::vector<std::string> args, std::optional<std::string> password = "group-secret",
                    std::string input = {}) {
        args.insert(args.begin(), "forum");
        args.push_back("--service");
        args.push_back(service.Base());
        return RunCli({std::move(args), std::move(password), std::move(input)});
    }
    std::optional<std::string> Stored(const std::string& name) {
        // An empty optional means no forum of that name is stored; the delete checks rely on this.
        return service::OpenStore((folder / "service.db").string(), 1)->FetchForum(name);
    }
};

TEST_F(ForumCli, NewPostGetAndDelete) {
    auto r = Forum({"new", "our forum"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(Stored("our forum"));
    // A new forum is stored as encrypted empty content, not as an absent row.
    EXPECT_EQ(DecryptForum(*Stored("our forum"), "group-secret"), "");

    // The input ends its lines with "\n", and the output below shows them as "\r\n"; "reply" has
    // no final newline and still gets one, so both posts end alike.
    r = Forum({"post", "our forum", "--nickname", "Ann"}, "group-secret", "first line\nsecond\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Forum({"post", "our forum", "--nickname", "Bob"}, "group-secret", "reply");
    ASSERT_EQ(r.exitCode, 0) << r.err;

    r = Forum({"get", "our forum"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Each post is a weekday, a date and a time separated by two spaces, the nickname in brackets,
    // a blank line, the text, and a line of five asterisks.
    const std::regex expected(
        "[A-Z][a-z]+day  \\d{4}-\\d\\d-\\d\\d  \\d\\d:\\d\\d:\\d\\d  \\[Ann\\]\r\n\r\nfirst line\r\nsecond\r\n\\*{5}\r\n"
        "[A-Z][a-z]+day  \\d{4}-\\d\\d-\\d\\d  \\d\\d:\\d\\d:\\d\\d  \\[Bob\\]\r\n\r\nreply\r\n\\*{5}\r\n");
    EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
    // What get prints is the stored content decrypted, byte for byte.
    EXPECT_EQ(DecryptForum(*Stored("our forum"), "group-secret"), r.out);

    r = Forum({"delete", "our forum", "--yes"}, std::nullopt);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(Stored("our forum"));
}

TEST_F(ForumCli, FailuresAreWordedAndChangeNothing) {
    ASSERT_EQ(Forum({"new", "f"}).exitCode, 0);
    // This 2000-character post leaves too little room for the 1000-character post in the cases
    // below, which must hit the forum limit.
    ASSERT_EQ(Forum({"post", "f", "--nickname", "Ann"}, "group-secret", std::string(2000, 'a')).exitCode, 0);
    // Every case below, refused or not, must leave this stored value unchanged.
    const auto before = Stored("f");

    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> password;
        std::string input;
        // The table uses 1 for failures the service or content reports and 2 for arguments refused
        // before anything is sent.
        int exitCode;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"new", "f"}, "group-secret", "", 1, "lockwarden-cli: Forum name taken: Unable to upload forum content. A forum of this name already "
         "exists on the service, and a new forum never replaces it. Choose another name for your new forum; or, if "
         "it is your group's forum, download it with its password and add your posts to it.\n"},
        {{"get", "f"}, "wrong-secret", "", 1, "lockwarden-cli: Wrong password: Unable to decrypt forum content. Wrong password.\n"},
        {{"get", "missing"}, "group-secret", "", 1, "lockwarden-cli: Forum not found: Forum not found on the Internet. Check the forum's name: capitals count.\n"},
        {{"post", "f", "--nickname", "Ann"}, "wrong-secret", "hi", 1, "lockwarden-cli: Wrong password: Unable to decrypt forum content. Wrong password.\n"},
        {{"post", "f", "--nickname", "Ann"}, "group-secret", std::string(1000, 'x'), 1,
         "lockwarden-cli: Forum limit: The content of the forum exceeds the limit. Unable to add this message.\n"},
        {{"post", "f", "--nickname", "SixteenCharsLong"}, "group-secret", "hi", 2, "lockwarden-cli: a nickname has 1 to 15 characters\n"},
        {{"get", std::string(32, 'n')}, "group-secret", "", 2, "lockwarden-cli: a forum name has 1 to 31 characters\n"},
        {{"delete", "missing", "--yes"}, std::nullopt, "", 1,
         "lockwarden-cli: Forum not found: Unable to delete forum. The forum is not on the service: it may have been "
         "deleted already, or its name is spelt otherwise (capitals count).\n"},
        {{"delete", "f"}, std::nullopt, "y\n", 2, ""},  // no terminal to ask on, and no --yes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const CliResult r = Forum(c.args, c.password, c.input);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // An empty expected error skips the comparison; the last case, refused for having no
        // terminal to ask on, is checked by its exit code alone.
        if (!c.error.empty()) {
            EXPECT_EQ(r.err, c.error);
        }
        EXPECT_EQ(Stored("f"), before);
    }

    // Nothing listens on a closed port.
    const std::string closed = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/";
    // RunCli is called directly because the fixture would add the running service's address.
    const CliResult r = RunCli({{"forum", "get", "f", "--service", closed}, "group-secret"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "lockwarden-cli: Connection Error: Unable to download forum content. Please check your "
              "Internet connection and firewall.\n");
}

// Two members posting at the same time, on either back end: every post acknowledged is there.
class ForumCliTogether : public testing::TestWithParam<std::string> {
protected:
    // The service can be started only once the database is known, so it is built here and held by
    // pointer; a PostgreSQL run is skipped when no cluster is available.
    void SetUp() override {
        if (GetParam() == "postgresql") {
            auto& cluster = PostgresCluster::Instance();
            if (!cluster.Available()) GTEST_SKIP() << "PostgreSQL tests skipped: " << cluster.Unavailable();
            database_ = cluster.NewDatabase();
        } else {
            database_ = (folder_ / "service.db").string();
        }
        service_ = std::make_unique<RunningService>(database_);
    }

    CliResult Forum(std::vector<std::string> args, std::string input = {}) {
        args.insert(args.begin(), "forum");
        args.push_back("--service");
        args.push_back(service_->Base());
        return RunCli({std::move(args), "group-secret", std::move(input)});
    }

    TempDir folder_;
    std::string database_;
    std::unique_ptr<RunningService> service_;
};

TEST_P(ForumCliTogether, TwoMembersPostingAtOnceLoseNoPost) {
    ASSERT_EQ(Forum({"new", "busy"}).exitCode, 0);
    constexpr int kPosts = 10;
    // Each thread writes only the slot of its own index, and both are joined before the slots are
    // read, so no lock is needed.
    std::vector<std::string> acknowledged[2];
    std::vector<std::string> failures[2];
    auto member = [&](int who) {
        const std::string nickname = who == 0 ? "Ann" : "Bob";
        for (int i = 0; i < kPosts; ++i) {
            const std::string text = nickname + " post " + std::to_string(i);
            const CliResult r = Forum({"post", "busy", "--nickname", nickname}, text);
            if (r.exitCode == 0) {
                acknowledged[who].push_back(text);
            } else {
                failures[who].push_back(r.err);
            }
        }
    };
    std::thread ann(member, 0);
    std::thread bob(member, 1);
    ann.join();
    bob.join();
    const CliResult got = Forum({"get", "busy"});
    ASSERT_EQ(got.exitCode, 0) << got.err;
    for (int who = 0; who < 2; ++who) {
        EXPECT_EQ(failures[who], std::vector<std::string>{});
        for (const auto& text : acknowledged[who]) {
            // The text is searched with the bracket, blank line and asterisk line around it, so it
            // must be a post's whole body, not part of a longer one.
            EXPECT_NE(got.out.find("]\r\n\r\n" + text + "\r\n*****\r\n"), std::string::npos) << text;
        }
    }
    // Twenty acknowledged posts in all means neither member had a post refused during the race.
    EXPECT_EQ(acknowledged[0].size() + acknowledged[1].size(), 2u * kPosts);
}

// The name generator makes the back end's name the test's suffix.
INSTANTIATE_TEST_SUITE_P(Backends, ForumCliTogether, testing::Values("sqlite", "postgresql"),
                         [](const testing::TestParamInfo<std::string>& backend) { return backend.param; });

}  // namespace
}  // namespace lockwarden::test
