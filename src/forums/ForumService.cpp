/*
 * Talks to the forum web service. Each request writes the service's answer into a temporary file
 * and returns a status, which UploadOutcome, DeleteOutcome or DownloadFailure turn into a message;
 * all three share Trouble for connection and HTTP failures. StoreForumPosts is the posting path:
 * with an ETag it stores only if the forum is unchanged on the service. When someone stored
 * meanwhile, it downloads their text, decrypts it, appends the same posts again and retries, up to
 * `attempts` uploads. The ETag of a successful conditional store is handed back, so the next store
 * can be conditional too.
 */
#include "forums/ForumService.h"

#include "cipher/KeyDerivation.h"
#include "forums/ForumContent.h"
#include "platform/TemporaryFile.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>

namespace lockwarden {

namespace {

// The answer's body is never read here: only the status reaches the callers.
ServiceStatus Request(const std::string& base, const std::string& relative) {
    const TemporaryFile result(ServiceResultFolder(), kServiceResultPrefix);
    return DownloadToFile(base, relative, result.Path());
}

ForumMessage Warning(std::string title, std::string text) {
    return {ForumNotice::Warning, std::move(title), std::move(text)};
}

constexpr char kCheckConnection[] = "\r\nPlease check your Internet connection and firewall.";
constexpr char kAskTheHost[] = " If it goes on, tell whoever runs the forum service.";

// What went wrong and what to do about it, in words, for the failures every request shares;
// `unable` is the first line ("Unable to upload forum content."). A status number tells a
// user nothing: it is named only where no words fit.
ForumMessage Trouble(ServiceStatus status, const std::string& unable) {
    // Failures of the connection itself come first, each with words on what the user can check.
    switch (status) {
        case INET_E_RESOURCE_NOT_FOUND:
        case INET_E_CANNOT_CONNECT:
            return Warning("Connection Error", unable + kCheckConnection);
        case INET_E_CONNECTION_TIMEOUT:
            return Warning("Connection Error", unable + "\r\nThe forum service did not answer in time." +
                                                   kCheckConnection + " Then try again.");
        case INET_E_INVALID_URL:
            return Warning("Service address invalid",
                           unable + "\r\nThe forum service's address in the settings (ServiceBase in "
                                    "web_service.ini, or LOCKWARDEN_SERVICE) is not a valid http:// or "
                                    "https:// address. Correct it and try again.");
        case INET_E_SECURITY_PROBLEM:
            return Warning("Secure connection failed",
                           unable + "\r\nThe forum service's certificate could not be verified, so nothing "
                                    "was sent. Check the service's address." + kAskTheHost);
        case INET_E_DATA_NOT_AVAILABLE:
            return Warning("Answer not received",
                           unable + "\r\nThe service's answer could not be kept on this computer: it was "
                                    "too large, or the temporary folder is full. Free some space and try "
                                    "again.");
        default: break;
    }
    // A status that lies 0 to 999 above HttpErrorStatus(0) is read as an HTTP code. The unsigned
    // subtraction wraps for any status below that base, so such a status fails the < 1000 test and
    // falls through to the hex form below.
    const auto http = static_cast<std::uint32_t>(status) - static_cast<std::uint32_t>(HttpErrorStatus(0));
    if (status < 0 && http < 1000) {
        switch (http) {
            case 400:
                return Warning("Forum name refused",
                               unable + "\r\nThe service does not accept this forum name. A name has 1 to "
                                        "31 characters, none of them / or \\ or a control character, and is "
                                        "not . or .. alone. Choose such a name and try again.");
            case 409:
                return Warning("Forum name taken",
                               unable + "\r\nA forum of this name already exists on the service, and a new "
                                        "forum never replaces it. Choose another name for your new forum; "
                                        "or, if it is your group's forum, download it with its password and "
                                        "add your posts to it.");
            case 412:
                return Warning("Forum changed meanwhile",
                               unable + "\r\nSomeone uploaded this forum after you last downloaded it, and "
                                        "uploading now would delete their posts, so nothing was uploaded. "
                                        "Download the forum again to see their posts, then add yours and "
                                        "upload.");
            case 413:
            case 414:
                return Warning("Forum too large",
                               unable + "\r\nThe service refused the request as too large." + kAskTheHost);
            case 429:
                return Warning("Service busy", unable + "\r\nThe service has had too many requests from "
                                                        "this computer. Wait a minute and try again.");
            case 503:
                return Warning("Service unavailable",
                               unable + "\r\nThe service cannot reach its storage right now. Try again "
                                        "later." + kAskTheHost);
            default:
                return Warning("Service error", unable + "\r\nThe service refused the request (HTTP status " +
                                                    std::to_string(http) + "). Try again later." + kAskTheHost);
        }
    }
    // Any other failure is shown by its number in eight hex digits: a status of -1 shows as
    // FFFFFFFF.
    char code[16];
    std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(status));
    return Warning("Service error", unable + "\r\nThe request failed (status " + code +
                                        "). Check the service's address and your connection, then try again.");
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
    // The ETag is handed back even when the store failed, as whatever DownloadToFile left in it; a
    // caller that does not need it passes null.
    if (storedEtag) *storedEtag = etag;
    return status;
}

ForumUploadResult UploadOutcome(ServiceStatus status) {
    // INET_E_DOWNLOAD_FAILURE counts as uploaded here, while DownloadFailure treats the same
    // status as a forum that did not fully arrive.
    if (status >= 0 || status == INET_E_DOWNLOAD_FAILURE) {
        return {true, {ForumNotice::Information, "Success", "Forum content uploaded successfully."}};
    }
    if (status == INET_E_OBJECT_NOT_FOUND) {
        return {false, Warning("Server Error",
                               "Unable to upload forum content.\r\nThe web service did not know the request: "
                               "check that the service address in the settings is that of a forum service.")};
    }
    return {false, Trouble(status, "Unable to upload forum content.")};
}

ServiceStatus UploadForumIfUnchanged(const std::string& base, const std::string& name,
                                     const std::string& datacry, const std::string& etag,
                                     std::string& storedEtag) {
    const TemporaryFile result(ServiceResultFolder(), kServiceResultPrefix);
    // If-Match ties the store to the ETag of the download the content was built from. isNew is
    // false because a conditional store only replaces a forum that exists.
    return DownloadToFile(base, StoreForumRequest(name, false, datacry), result.Path(),
                          {"If-Match: " + etag}, storedEtag);
}

ForumPostResult StoreForumPosts(const std::string& base, const std::string& name,
                                const std::string& password, std::string content, std::string etag,
                                const std::vector<std::string>& posts, int attempts) {
    ForumPostResult outcome;
    // Without an ETag no conditional store is possible, so the content goes up once,
    // unconditionally, and no ETag comes back in the result.
    if (etag.empty()) {
        const ForumUploadResult plain = UploadOutcome(UploadForum(base, name, false, EncryptForum(content, password)));
        outcome.stored = plain.uploaded;
        outcome.message = plain.message;
        if (outcome.stored) outcome.content = std::move(content);
        return outcome;
    }
    // With attempts = 3, conflicts on attempts 0 and 1 lead to a merge and a retry, and a third
    // conflict ends with "Forum changed". With attempts of 1 or less, the first conflict ends it.
    for (int attempt = 0;; ++attempt) {
        std::string storedEtag;
        const ServiceStatus status =
            UploadForumIfUnchanged(base, name, EncryptForum(content, password), etag, storedEtag);
        // Every status other than a conflict ends the loop, success included; the content and the
        // new ETag are returned only when the store succeeded.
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
            // The downloaded text replaces the local content. The posts appended earlier sat on an
            // older text, so they are appended again below from `posts`.
            content = DecryptForum(*fresh.datacry, password);
        } catch (const std::exception&) {
            // Any failure to decrypt the fresh text is reported as a wrong password.
            outcome.message = Warning(kWrongForumPasswordTitle, kWrongForumPasswordText);
            return outcome;
        }
        for (const auto& post : posts) {
            // One post that no longer fits stops the whole store, and nothing is uploaded. The
            // posts already appended to the local copy are dropped with it.
            if (!AppendForumPost(content, post)) {
                outcome.message = Warning("Forum limit",
                                          "The content of the forum exceeds the limit. Unable to add "
                                          "this message.");
                return outcome;
            }
        }
        // The next conditional store must match the text just merged, not the one first
        // downloaded.
        etag = fresh.etag;
        outcome.merged = true;
        // A fresh download without an ETag cannot be stored conditionally. The recursive call with
        // an empty ETag stores the merged content once, unconditionally, and returns without
        // looping.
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
    if (status == INET_E_OBJECT_NOT_FOUND) {
        return {false, Warning("Forum not found",
                               "Unable to delete forum.\r\nThe forum is not on the service: it may have been "
                               "deleted already, or its name is spelt otherwise (capitals count).")};
    }
    return {false, Trouble(status, "Unable to delete forum.")};
}

ForumDownload DownloadForum(const std::string& base, const std::string& name) {
    const TemporaryFile result(ServiceResultFolder(), kServiceResultPrefix);
    // datacry stays empty unless the request succeeded and the file could be opened; an empty
    // answer still gives an empty string, not nullopt.
    ForumDownload download{kServiceOk, std::nullopt, {}};
    // A new four-character random string goes into each fetch request, so two fetches of one forum
    // are never the same request.
    download.status = DownloadToFile(base, FetchForumRequest(name, RandomString(4)), result.Path(), {},
                                     download.etag);
    if (download.status >= 0) {
        std::ifstream in(result.Path(), std::ios::binary);
        if (in) download.datacry = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return download;
}

std::optional<ForumMessage> DownloadFailure(const ForumDownload& download) {
    // Not found and an interrupted download get their own words before the general failures. A
    // success that yielded no content is a file error, so nullopt means datacry can be used.
    if (download.status == INET_E_OBJECT_NOT_FOUND) {
        return Warning("Forum not found", "Forum not found on the Internet.\r\nCheck the forum's name: capitals "
                                          "count.");
    }
    if (download.status == INET_E_DOWNLOAD_FAILURE) {
        return Warning("Answer not received", "Unable to download forum content.\r\nThe connection ended before "
                                              "the whole forum arrived. Try again.");
    }
    if (download.status < 0) return Trouble(download.status, "Unable to download forum content.");
    if (!download.datacry) return Warning("File Error", "Unable to get forum content.");
    return std::nullopt;
}

}  // namespace lockwarden
