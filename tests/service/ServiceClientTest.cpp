/*
 * Exercises the client side of the web service: request builders sent with DownloadToFile, and the
 * forum calls UploadForum, DownloadForum and DeleteForum, against a real service on a temporary
 * SQLite database, whose log and store the tests read back. Separate tests check the mapping of
 * each ServiceStatus to the words a person sees for an upload, a download or a delete, the order
 * in which the service address is chosen, and percent encoding. The fixture points TMPDIR at a
 * folder of its own so that the client's leftover result files can be counted.
 */
#include "forums/ForumContent.h"
#include "forums/ForumService.h"
#include "service/HttpProbe.h"
#include "service/ServiceTestSupport.h"
#include "unit/ScopedEnv.h"
#include "unit/TestSupport.h"
#include "webservice/ServiceClient.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lockwarden::test {
namespace {

class ServiceClientTest : public testing::Test {
protected:
    TempDir folder;
    RunningService service{(folder / "service.db").string()};
    // DownloadToFile writes the service's answer here.
    std::string result = (folder / "result").string();
    // The client's result files go to a temporary folder of this test's own, so that what
    // other programs leave in the shared one cannot be taken for ours.
    std::filesystem::path temporary = [this] {
        std::filesystem::create_directory(folder / "tmp");
        return folder / "tmp";
    }();
    ScopedEnv privateTemporary{"TMPDIR", temporary.string()};

    int Requests(const std::string& kind) {
        const auto log = service.Log();
        return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
            // The space after the kind keeps one kind from matching a longer one that begins with
            // it.
            return line.find("request=" + kind + " ") != std::string::npos;
        }));
    }
};

TEST_F(ServiceClientTest, StatusClassesAgainstTheRealServiceAndAClosedPort) {
    const std::string base = service.Base();
    EXPECT_EQ(DownloadToFile(base, StoreForumRequest("f", true, "ABCD"), result), kServiceOk);
    EXPECT_EQ(DownloadToFile(base, FetchForumRequest("f", "AZ09"), result), kServiceOk);
    EXPECT_EQ(ReadFile(result), "ABCD");

    // A missing forum leaves the result file empty rather than holding the previous answer.
    EXPECT_EQ(DownloadToFile(base, FetchForumRequest("none", "AZ09"), result), INET_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(ReadFile(result), "");  // a failed request leaves no answer to read
    EXPECT_EQ(DownloadToFile(base, StoreForumRequest("f", true, "ABCD"), result),
              static_cast<ServiceStatus>(0x80190199));  // 409: the forum exists
    EXPECT_EQ(DownloadToFile(base, StoreForumRequest("f", false, "not hex"), result),
              static_cast<ServiceStatus>(0x80190190));  // 400

    // FreeLoopbackPort gives a port nothing listens on, which is a connection failure; an
    // unsupported scheme is refused as an invalid address.
    const std::string closed = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/";
    EXPECT_EQ(DownloadToFile(closed, FetchForumRequest("f", "AZ09"), result), INET_E_RESOURCE_NOT_FOUND);
    EXPECT_EQ(DownloadToFile("gopher://127.0.0.1/", "x", result), INET_E_INVALID_URL);
}

TEST_F(ServiceClientTest, ValuesReachTheServiceAsTyped) {
    const std::string base = service.Base();
    // Each name holds characters with a meaning in a query string, or non-ASCII bytes; reading the
    // store directly proves the encoding brings them to the service unchanged, and the content's
    // CR LF too.
    for (const std::string name : {"my forum", "a&new=0", "x#y", "1+1=2", "%41", "caf\xC3\xA9"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(DownloadToFile(base, StoreForumRequest(name, true, "AB\r\nCD"), result), kServiceOk);
        auto store = service::OpenStore((folder / "service.db").string(), 1);
        EXPECT_EQ(store->FetchForum(name), "AB\r\nCD");
    }
    ASSERT_EQ(DownloadToFile(base, RegisterChatAddressRequest("host name"), result), kServiceOk);
    // Registering answers with the caller's address, here loopback, followed by a newline.
    EXPECT_EQ(ReadFile(result), "127.0.0.1\n");
    ASSERT_EQ(DownloadToFile(base, FetchChatAddressRequest("host name"), result), kServiceOk);
    EXPECT_EQ(ReadFile(result), "127.0.0.1\n");
}

TEST_F(ServiceClientTest, ForumRoundTripAndEveryOutcomeMessage) {
    const std::string base = service.Base();
    // Content laid out as the forum get command prints it: date line, nickname, blank line, text,
    // asterisks.
    const std::string content = "Sunday  2026-12-06  18:02:03  [Ann]\r\n\r\nhello\r\nworld\r\n*****\r\n";
    const ServiceStatus stored = UploadForum(base, "our forum", true, EncryptForum(content, "secret1"));
    EXPECT_TRUE(UploadOutcome(stored).uploaded);
    EXPECT_EQ(UploadOutcome(stored).message.text, "Forum content uploaded successfully.");

    // Two downloads in a row are two requests that reach the service.
    for (int i = 0; i < 2; ++i) {
        const ForumDownload download = DownloadForum(base, "our forum");
        ASSERT_FALSE(DownloadFailure(download));
        EXPECT_EQ(DecryptForum(*download.datacry, "secret1"), content);
    }
    // Counted in the service's log, so an answer served from any cache would show as fewer than
    // two.
    EXPECT_EQ(Requests("fetch_forum"), 2);

    EXPECT_TRUE(DeleteOutcome(DeleteForum(base, "our forum", false)).uploaded);
    const ForumDownload gone = DownloadForum(base, "our forum");
    ASSERT_TRUE(DownloadFailure(gone));
    EXPECT_EQ(DownloadFailure(gone)->title, "Forum not found");
    EXPECT_EQ(DownloadFailure(gone)->text, "Forum not found on the Internet.\r\nCheck the forum's name: capitals count.");
    // Deleting a forum already gone is reported with the same title as downloading it.
    EXPECT_EQ(DeleteOutcome(DeleteForum(base, "our forum", false)).message.title, "Forum not found");

    // No result file is left in the temporary folder.
    ASSERT_EQ(ServiceResultFolder(), temporary);
    for (const auto& entry : std::filesystem::directory_iterator(ServiceResultFolder())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(kServiceResultPrefix)) << entry.path();
    }
}

// Each status maps to whether an upload counts as done, the upload title, and the download title,
// or "" when DownloadFailure reports none. A download failure that still counts as an upload, and
// a status outside the named ones falling back to "Service error", are both covered.
TEST(ForumOutcomes, StatusesMapToTheirMessages) {
    struct Case {
        ServiceStatus status;
        bool uploaded;
        const char* uploadTitle;
        std::string downloadTitle;  // "" when the download counts
    };
    const Case cases[] = {
        {kServiceOk, true, "Success", ""},
        {INET_E_DOWNLOAD_FAILURE, true, "Success", "Answer not received"},
        {INET_E_RESOURCE_NOT_FOUND, false, "Connection Error", "Connection Error"},
        {INET_E_CANNOT_CONNECT, false, "Connection Error", "Connection Error"},
        {INET_E_CONNECTION_TIMEOUT, false, "Connection Error", "Connection Error"},
        {INET_E_OBJECT_NOT_FOUND, false, "Server Error", "Forum not found"},
        {INET_E_INVALID_URL, false, "Service address invalid", "Service address invalid"},
        {HttpErrorStatus(400), false, "Forum name refused", "Forum name refused"},
        {HttpErrorStatus(409), false, "Forum name taken", "Forum name taken"},
        {HttpErrorStatus(412), false, "Forum changed meanwhile", "Forum changed meanwhile"},
        {HttpErrorStatus(429), false, "Service busy", "Service busy"},
        {HttpErrorStatus(503), false, "Service unavailable", "Service unavailable"},
        {HttpErrorStatus(418), false, "Service error", "Service error"},
        {static_cast<ServiceStatus>(0x80004005), false, "Service error", "Service error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uploadTitle);
        EXPECT_EQ(UploadOutcome(c.status).uploaded, c.uploaded);
        EXPECT_EQ(UploadOutcome(c.status).message.title, c.uploadTitle);
        // The download carries content, so only the status decides whether it fails.
        const auto failure = DownloadFailure({c.status, std::string("AB")});
        EXPECT_EQ(failure ? failure->title : "", c.downloadTitle);
    }
    EXPECT_EQ(UploadOutcome(INET_E_RESOURCE_NOT_FOUND).message.text,
              "Unable to upload forum content.\r\nPlease check your Internet connection and firewall.");
    // People read words: no status number, save the HTTP status of a refusal nothing names.
    for (const auto& c : cases) {
        const std::string text = UploadOutcome(c.status).message.text;
        EXPECT_EQ(text.find("Error code"), std::string::npos) << text;
        if (!c.uploaded) {
            EXPECT_NE(text.find("\r\n"), std::string::npos) << "no reason given: " << text;
        }
    }
    EXPECT_NE(UploadOutcome(HttpErrorStatus(412)).message.text.find("Download the forum again"), std::string::npos);
    // An HTTP status no message names is the one number shown.
    EXPECT_NE(UploadOutcome(HttpErrorStatus(418)).message.text.find("HTTP status 418"), std::string::npos);
    EXPECT_EQ(DeleteOutcome(HttpErrorStatus(503)).message.text.rfind("Unable to delete forum.\r\n", 0), 0u);
    // A successful status without content is still a failure, reported as a file error.
    EXPECT_EQ(DownloadFailure({kServiceOk, std::nullopt})->title, "File Error");
    EXPECT_EQ(DownloadFailure({INET_E_RESOURCE_NOT_FOUND, std::nullopt})->text,
              "Unable to download forum content.\r\nPlease check your Internet connection and firewall.");
}

// The environment variable wins over the settings file, which wins over the default; the file's
// comment line and CR LF ends are skipped, and a missing final slash is added.
TEST(ServiceBaseSetting, VariableThenSettingsFileThenDefault) {
    TempDir settings;
    ScopedEnv variable(kServiceVariable, std::nullopt);
    EXPECT_EQ(ServiceBase(settings.path()), "http://127.0.0.1:8080/");
    WriteFile(settings / kServiceSettingsFile, "# comment\r\nServiceBase=https://forums.example.org/lw\r\n");
    EXPECT_EQ(ServiceBase(settings.path()), "https://forums.example.org/lw/");
    variable.Set("http://10.0.0.2:9000/");
    EXPECT_EQ(ServiceBase(settings.path()), "http://10.0.0.2:9000/");
}

TEST(PercentEncoding, KeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(PercentEncode("a b&c#d+e/f%g.h_i-j~k"), "a%20b%26c%23d%2Be%2Ff%25g.h_i-j~k");
    // The string is built with an explicit length so that its NUL byte is kept and encoded.
    EXPECT_EQ(PercentEncode(std::string("\0\xFF", 2)), "%00%FF");
    // The name is encoded inside a delete request, which carries new=1 and the word "delete" as
    // its content.
    EXPECT_EQ(DeleteForumRequest("a b", true), "forum/forum_send.php?name=a%20b&new=1&datacry=delete");
}

}  // namespace
}  // namespace lockwarden::test
