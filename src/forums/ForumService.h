#pragma once

// The forum's three requests to the web service and what each result means to the user.

#include "webservice/ServiceClient.h"

#include <optional>
#include <string>
#include <vector>

namespace lockwarden {

enum class ForumNotice { Information, Warning };

struct ForumMessage {
    ForumNotice kind;
    std::string title;
    std::string text;
};

struct ForumUploadResult {
    bool uploaded;
    ForumMessage message;
};

// StoreForum; the answer's body is not read. `storedEtag`, when given, receives the stored
// text's entity tag (empty from a service that gives none).
ServiceStatus UploadForum(const std::string& base, const std::string& name, bool isNew,
                          const std::string& datacry, std::string* storedEtag = nullptr);
// A download failure after the service said success still counts as uploaded.
ForumUploadResult UploadOutcome(ServiceStatus status);

// StoreForum (new=0) only over the text whose entity tag is `etag` (If-Match): 412
// (kServiceChangedMeanwhile) and nothing stored when the forum has changed since. `storedEtag`
// is the new text's tag.
ServiceStatus UploadForumIfUnchanged(const std::string& base, const std::string& name,
                                     const std::string& datacry, const std::string& etag,
                                     std::string& storedEtag);

// Adding one's own posts without losing anyone else's. `content` (the text as fetched with
// `posts` added) is stored over the fetched text only (`etag`); when another member stored
// meanwhile, the forum is fetched again, `posts` are added to its fresh text and that is
// stored, up to `attempts` times. Without an entity tag (a service that gives none) the text
// is stored plainly, as before.
struct ForumPostResult {
    bool stored = false;
    ForumMessage message;        // success, or what went wrong
    std::string content{};       // what is now stored (decrypted), when stored
    std::string etag{};          // its entity tag
    bool merged = false;         // others' posts were taken in
};
ForumPostResult StoreForumPosts(const std::string& base, const std::string& name,
                                const std::string& password, std::string content, std::string etag,
                                const std::vector<std::string>& posts, int attempts = 20);

// DeleteForum.
ServiceStatus DeleteForum(const std::string& base, const std::string& name, bool isNew);
ForumUploadResult DeleteOutcome(ServiceStatus status);

struct ForumDownload {
    ServiceStatus status;
    std::optional<std::string> datacry;  // the stored text, when the request worked and the
                                         // result file could be read
    std::string etag{};                  // its entity tag; empty from a service that gives none
};

// FetchForum with a new random "azar" each time, so no cache on the way can answer.
ForumDownload DownloadForum(const std::string& base, const std::string& name);
// The warning for a download that brought no text; nothing when it did.
std::optional<ForumMessage> DownloadFailure(const ForumDownload& download);

inline constexpr char kWrongForumPasswordTitle[] = "Wrong password";
inline constexpr char kWrongForumPasswordText[] = "Unable to decrypt forum content.\r\nWrong password.";

// "Error code: 800C0008"
std::string ErrorCodeTitle(ServiceStatus status);

}  // namespace lockwarden
