#include "forums/ForumService.h"

#include "cipher/KeyDerivation.h"
#include "forums/ForumContent.h"
#include "platform/TemporaryFile.h"

#include <cstdio>
#include <exception>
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
                          const std::string& datacry, std::string* storedEtag) {
    const TemporaryFile result(ServiceResultFolder(), kServiceResultPrefix);
    std::string etag;
    const ServiceStatus status = DownloadToFile(base, StoreForumRequest(name, isNew, datacry), result.Path(), {}, etag);
    if (storedEtag) *storedEtag = etag;
    return status;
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

ServiceStatus UploadForumIfUnchanged(const std::string& base, const std::string& name,
                                     const std::string& datacry, const std::string& etag,
                                     std::string& storedEtag) {
    const TemporaryFile result(ServiceResultFolder(), kServiceResultPrefix);
    return DownloadToFile(base, StoreForumRequest(name, false, datacry), result.Path(),
                          {"If-Match: " + etag}, storedEtag);
}

ForumPostResult StoreForumPosts(const std::string& base, const std::string& name,
                                const std::string& password, std::string content, std::string etag,
                                const std::vector<std::string>& posts, int attempts) {
    ForumPostResult outcome;
    if (etag.empty()) {
        const ForumUploadResult plain = UploadOutcome(UploadForum(base, name, false, EncryptForum(content, password)));
        outcome.stored = plain.uploaded;
        outcome.message = plain.message;
        if (outcome.stored) outcome.content = std::move(content);
        return outcome;
    }
    for (int attempt = 0;; ++attempt) {
        std::string storedEtag;
        const ServiceStatus status =
            UploadForumIfUnchanged(base, name, EncryptForum(content, password), etag, storedEtag);
        if (status != kServiceChangedMeanwhile) {
            const ForumUploadResult result = UploadOutcome(status);
            outcome.stored = result.uploaded;
            outcome.message = result.message;
            if (outcome.stored) {
                outcome.content = std::move(content);
                outcome.etag = std::move(storedEtag);
            }
            return outcome;
        }
        if (attempt + 1 >= attempts) {
            outcome.message = Warning("Forum changed",
                                      "Other members kept changing the forum while your post was "
                                      "being uploaded.\r\nNothing was uploaded; please try again.");
            return outcome;
        }
        // Someone stored meanwhile: our posts go on top of their text, never in its place.
        const ForumDownload fresh = DownloadForum(base, name);
        if (const auto failure = DownloadFailure(fresh)) {
            outcome.message = *failure;
            return outcome;
        }
        try {
            content = DecryptForum(*fresh.datacry, password);
        } catch (const std::exception&) {
            outcome.message = Warning(kWrongForumPasswordTitle, kWrongForumPasswordText);
            return outcome;
        }
        for (const auto& post : posts) {
            if (!AppendForumPost(content, post)) {
                outcome.message = Warning("Forum limit",
                                          "The content of the forum exceeds the limit. Unable to add "
                                          "this message.");
                return outcome;
            }
        }
        etag = fresh.etag;
        outcome.merged = true;
        if (etag.empty()) {
            ForumPostResult plain = StoreForumPosts(base, name, password, std::move(content), {}, posts, 1);
            plain.merged = true;
            return plain;
        }
    }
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
    ForumDownload download{kServiceOk, std::nullopt, {}};
    download.status = DownloadToFile(base, FetchForumRequest(name, RandomString(4)), result.Path(), {},
                                     download.etag);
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
