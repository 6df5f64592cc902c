#pragma once

// The forum's three requests to the web service and what each result means to the user.

#include "webservice/ServiceClient.h"

#include <optional>
#include <string>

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

// StoreForum; the answer's body is not read.
ServiceStatus UploadForum(const std::string& base, const std::string& name, bool isNew,
                          const std::string& datacry);
// A download failure after the service said success still counts as uploaded.
ForumUploadResult UploadOutcome(ServiceStatus status);

// DeleteForum.
ServiceStatus DeleteForum(const std::string& base, const std::string& name, bool isNew);
ForumUploadResult DeleteOutcome(ServiceStatus status);

struct ForumDownload {
    ServiceStatus status;
    std::optional<std::string> datacry;  // the stored text, when the request worked and the
                                         // result file could be read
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
