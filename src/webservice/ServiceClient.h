#pragma once

// The one web service of the chat's address exchange and the private forums: a plain GET of
// ServiceBase + a relative address whose answer body lands in a private result file, and a
// status in the classes the callers tell apart.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lockwarden {

// Statuses as the callers have always read them: zero is success, negative a failure.
using ServiceStatus = std::int32_t;

inline constexpr ServiceStatus kServiceOk = 0;
inline constexpr ServiceStatus INET_E_INVALID_URL = static_cast<ServiceStatus>(0x800C0002);
inline constexpr ServiceStatus INET_E_CANNOT_CONNECT = static_cast<ServiceStatus>(0x800C0004);
// No connection to the service.
inline constexpr ServiceStatus INET_E_RESOURCE_NOT_FOUND = static_cast<ServiceStatus>(0x800C0005);
// The service answered "not found".
inline constexpr ServiceStatus INET_E_OBJECT_NOT_FOUND = static_cast<ServiceStatus>(0x800C0006);
inline constexpr ServiceStatus INET_E_DATA_NOT_AVAILABLE = static_cast<ServiceStatus>(0x800C0007);
// The service answered success but its body did not arrive whole.
inline constexpr ServiceStatus INET_E_DOWNLOAD_FAILURE = static_cast<ServiceStatus>(0x800C0008);
inline constexpr ServiceStatus INET_E_CONNECTION_TIMEOUT = static_cast<ServiceStatus>(0x800C000B);
inline constexpr ServiceStatus INET_E_SECURITY_PROBLEM = static_cast<ServiceStatus>(0x800C000E);

// The service refused a conditional store: the forum changed since it was fetched (412).
inline constexpr ServiceStatus kServiceChangedMeanwhile = static_cast<ServiceStatus>(0x80190000u + 412);

// Any other HTTP error status: 0x80190000 + the status (0x80190199 for 409).
ServiceStatus HttpErrorStatus(long httpStatus);

inline constexpr char kDefaultServiceBase[] = "http://127.0.0.1:8080/";
inline constexpr char kServiceVariable[] = "LOCKWARDEN_SERVICE";
inline constexpr char kServiceSettingsFile[] = "web_service.ini";

// ServiceBase: LOCKWARDEN_SERVICE when set, else the "ServiceBase=" line of web_service.ini in
// the settings folder, else the default; always ending in '/'.
std::string ServiceBase(const std::filesystem::path& settingsFolder);

// Every byte but letters, digits and "-._~" as %XX, so a value with a space, '&', '#', '+'
// or '/' reaches the service as typed instead of ending or redirecting the request.
std::string PercentEncode(std::string_view value);

// The five requests' relative addresses, values encoded.
std::string RegisterChatAddressRequest(std::string_view nickname);
std::string FetchChatAddressRequest(std::string_view nickname);
std::string StoreForumRequest(std::string_view name, bool isNew, std::string_view datacry);
std::string DeleteForumRequest(std::string_view name, bool isNew);
std::string FetchForumRequest(std::string_view name, std::string_view azar);

// Longest answer kept; a forum is a few kilobytes.
inline constexpr std::size_t kMaxAnswerBytes = 1 << 20;

// GET base + relative into resultFile (replaced; emptied on failure), never from a cache, at
// most 10 s to connect and 60 s in all.
ServiceStatus DownloadToFile(const std::string& base, const std::string& relative,
                             const std::filesystem::path& resultFile);

// As DownloadToFile, with `requestHeaders` ("If-Match: \"...\"") sent too and the answer's
// ETag given in `etag` (empty when it had none).
ServiceStatus DownloadToFile(const std::string& base, const std::string& relative,
                             const std::filesystem::path& resultFile,
                             const std::vector<std::string>& requestHeaders, std::string& etag);

// Where a request's result file goes: the user's temporary folder, under an unpredictable
// private name (TemporaryFile), never a fixed one that another user could plant.
std::filesystem::path ServiceResultFolder();
inline constexpr char kServiceResultPrefix[] = "lockwarden-service-";

}  // namespace lockwarden
