#include "forums/ForumService.h"

#include "cipher/KeyDerivation.h"
#include "platform/TemporaryFile.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace lockwarden {

namespace {

ServiceStatus Request(const std::string& base, const std::string& relative) {
    const TemporaryFile result(ServiceResultFolder(), kServiceResultPrefix);
    return DownloadToFile(base, relative, result.Path());
}

ForumMessage Warning(std::string title, std::string text) {
    return {ForumNotice::Warning, std::move(title), std::move(text)};
}

}  // namespace

std::string ErrorCodeTitle(ServiceStatus status) {
    char text[32];
    std::snprintf(text, sizeof text, "Error code: %08X", static_cast<unsigned>(status));
    return text;
}

ServiceStatus UploadForum(const std::string& base, const std::string& name, bool isNew,
                          const std::string& datacry) {
    return Request(base, StoreForumRequest(name, isNew, datacry));
}

ForumUploadResult UploadOutcome(ServiceStatus status) {
    if (status >= 0 || status == INET_E_DOWNLOAD_FAILURE) {
        return {true, {ForumNotice::Information, "Success", "Forum content uploaded successfully."}};
    }
    if (status == INET_E_RESOURCE_NOT_FOUND) {
        return {false, Warning("Connection Error",
                               "Unable to upload forum content.\r\nPlease check your Internet "
                               "connection and firewall.")};
    }
    if (status == INET_E_OBJECT_NOT_FOUND) {
        return {false, Warning("Server Error", "Unable to upload forum content.")};
    }
    return {false, Warning(ErrorCodeTitle(status), "Unable to upload forum content.")};
}

ServiceStatus DeleteForum(const std::string& base, const std::string& name, bool isNew) {
    return Request(base, DeleteForumRequest(name, isNew));
}

ForumUploadResult DeleteOutcome(ServiceStatus status) {
    if (status >= 0) {
        return {true, {ForumNotice::Information, "Success", "Forum deleted successfully."}};
    }
    return {false, Warning("Connection Error",
                           "Unable to delete forum.\r\nPlease check your Internet connection and "
                           "firewall.")};
}

ForumDownload DownloadForum(const std::string& base, const std::string& name) {
    const TemporaryFile result(ServiceResultFolder(), kServiceResultPrefix);
    ForumDownload download{DownloadToFile(base, FetchForumRequest(name, RandomString(4)), result.Path()),
                           std::nullopt};
    if (download.status >= 0) {
        std::ifstream in(result.Path(), std::ios::binary);
        if (in) download.datacry = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return download;
}

std::optional<ForumMessage> DownloadFailure(const ForumDownload& download) {
    if (download.status == INET_E_RESOURCE_NOT_FOUND) {
        return Warning("Connection Error",
                       "Unable to download forum content.\r\nPlease check your Internet "
                       "connection and firewall.");
    }
    if (download.status == INET_E_OBJECT_NOT_FOUND) {
        return Warning("Forum not found", "Forum not found on the Internet.");
    }
    if (download.status < 0) return Warning(ErrorCodeTitle(download.status), "Unable to download forum content.");
    if (!download.datacry) return Warning("File Error", "Unable to get forum content.");
    return std::nullopt;
}

}  // namespace lockwarden
