/*
 * Resolves the service's base address, builds the relative addresses of its requests with every
 * value percent-encoded, and runs one GET per call through libcurl, which is loaded lazily by
 * Curl(). DownloadToFile hands libcurl two callbacks: WriteBody streams the body into the result
 * file through a Sink that counts bytes against kMaxAnswerBytes, and ReadHeader keeps the answer's
 * ETag. StatusOf then maps libcurl's code and the HTTP status to one ServiceStatus. Any failure
 * clears the ETag and empties the result file, so a caller never reads a partial answer.
 */
#include "webservice/ServiceClient.h"

#include "webservice/CurlHelper.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace lockwarden {

namespace {

// Shared with WriteBody through CURLOPT_WRITEDATA; `written` totals every chunk so far, and
// `overflow` tells StatusOf why the transfer stopped.
struct Sink {
    std::FILE* file;
    std::size_t written = 0;
    bool overflow = false;
};

// Returning anything other than size * count makes libcurl stop with CURLE_WRITE_ERROR. With
// 1,048,000 bytes written, a 1,000-byte chunk would reach 1,049,000, past 1,048,576, so it is
// refused whole and nothing of it is written.
std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t length = size * count;
    if (sink->written + length > kMaxAnswerBytes) {
        sink->overflow = true;
        return 0;  // ends the transfer with a write error
    }
    sink->written += length;
    return std::fwrite(data, 1, length, sink->file);
}

// libcurl, its helper library loaded and the library initialised by the first request (once
// for the process, as the library asks). Throws HelperMissing when the helper cannot be loaded.
const CurlFunctions& Curl() {
    // A function-local static is initialised once, even with several threads. If LoadHelper
    // throws, the static stays uninitialised and the next call tries again.
    static const CurlFunctions& functions = []() -> const CurlFunctions& {
        const auto& loaded = LoadHelper<CurlFunctions>(kCurlHelper, kCurlHelperEntry,
                                                       "the web service");
        loaded.global_init(CURL_GLOBAL_DEFAULT);
        return loaded;
    }();
    return functions;
}

// The HTTP status decides only when the transfer itself succeeded. For example, CURLE_OK with 404
// gives INET_E_OBJECT_NOT_FOUND, and CURLE_OK with 409 gives 0x80190199.
ServiceStatus StatusOf(CURLcode code, long httpStatus, bool overflow) {
    if (code == CURLE_OK) {
        if (httpStatus == 404) return INET_E_OBJECT_NOT_FOUND;
        if (httpStatus >= 400) return HttpErrorStatus(httpStatus);
        return kServiceOk;
    }
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return INET_E_RESOURCE_NOT_FOUND;
        case CURLE_OPERATION_TIMEDOUT:
            return INET_E_CONNECTION_TIMEOUT;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return INET_E_INVALID_URL;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
            return INET_E_SECURITY_PROBLEM;
        case CURLE_WRITE_ERROR:
            return INET_E_DATA_NOT_AVAILABLE;
        default:
            break;
    }
    if (overflow) return INET_E_DATA_NOT_AVAILABLE;
    // Only an answer that said success and then broke off is a download failure; one that
    // never said anything is not.
    if (httpStatus >= 200 && httpStatus < 300) return INET_E_DOWNLOAD_FAILURE;
    // The transfer broke off after an error status, so the status is reported as it would be for a
    // whole answer.
    if (httpStatus >= 400) return httpStatus == 404 ? INET_E_OBJECT_NOT_FOUND : HttpErrorStatus(httpStatus);
    return INET_E_CANNOT_CONNECT;
}

}  // namespace

ServiceStatus HttpErrorStatus(long httpStatus) {
    // Only the low 16 bits of the status are kept: 412 is 0x19C, which gives 0x8019019C, the same
    // value as kServiceChangedMeanwhile.
    return static_cast<ServiceStatus>(0x80190000u + static_cast<std::uint32_t>(httpStatus & 0xFFFF));
}

std::string ServiceBase(const std::filesystem::path& settingsFolder) {
    std::string base;
    // A set but empty variable counts as unset, and then the ini file is read.
    if (const char* variable = std::getenv(kServiceVariable); variable && *variable) {
        base = variable;
    } else {
        std::ifstream in(settingsFolder / kServiceSettingsFile);
        std::string line;
        while (std::getline(in, line)) {
            // Lets a file saved with CRLF line ends match.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // The prefix is 12 characters long. The last non-empty "ServiceBase=" line wins, and a
            // line with nothing after the '=' is ignored.
            if (line.starts_with("ServiceBase=") && line.size() > 12) base = line.substr(12);
        }
    }
    if (base.empty()) base = kDefaultServiceBase;
    // Guarantees that base + relative joins with exactly one '/' when relative has no leading one.
    if (!base.ends_with('/')) base += '/';
    return base;
}

std::string PercentEncode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The worst case is three output bytes for each input byte.
    out.reserve(value.size() * 3);
    // Reading bytes as unsigned keeps c >> 4 in 0..15 for bytes above 127: a space becomes "%20"
    // and byte 0xE9 becomes "%E9".
    for (const unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

std::string RegisterChatAddressRequest(std::string_view nickname) {
    return "chat/ip_server_chat.php?nickname=" + PercentEncode(nickname);
}

std::string FetchChatAddressRequest(std::string_view nickname) {
    return "chat/ip_" + PercentEncode(nickname) + ".txt";
}

std::string StoreForumRequest(std::string_view name, bool isNew, std::string_view datacry) {
    return "forum/forum_send.php?name=" + PercentEncode(name) + "&new=" + (isNew ? "1" : "0") +
           "&datacry=" + PercentEncode(datacry);
}

std::string DeleteForumRequest(std::string_view name, bool isNew) {
    return "forum/forum_send.php?name=" + PercentEncode(name) + "&new=" + (isNew ? "1" : "0") +
           "&datacry=delete";
}

std::string FetchForumRequest(std::string_view name, std::string_view azar) {
    return "forum/forum_" + PercentEncode(name) + ".txt?azar=" + PercentEncode(azar);
}

std::filesystem::path ServiceResultFolder() {
    std::error_code error;
    auto folder = std::filesystem::temp_directory_path(error);
    // Falls back to /tmp when TMPDIR and the system temporary folder cannot be resolved.
    return error ? std::filesystem::path("/tmp") : folder;
}

ServiceStatus DownloadToFile(const std::string& base, const std::string& relative,
                             const std::filesystem::path& resultFile) {
    // The ETag is collected only to satisfy the longer overload, then dropped.
    std::string etag;
    return DownloadToFile(base, relative, resultFile, {}, etag);
}

namespace {

// Keeps the value of the answer's ETag line; a redirect's own answer comes first and is
// replaced by the final one.
std::size_t ReadHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* etag = static_cast<std::string*>(user);
    const std::string_view line(data, size * count);
    // Each status line starts a new answer, so an ETag from a redirect's answer is not kept once
    // the final answer arrives.
    if (line.starts_with("HTTP/")) etag->clear();
    constexpr std::string_view kName = "etag:";
    // The name is compared without regard to case, and there must be at least one byte after
    // "etag:".
    if (line.size() > kName.size()) {
        bool named = true;
        for (std::size_t i = 0; i < kName.size() && named; ++i) {
            named = std::tolower(static_cast<unsigned char>(line[i])) == kName[i];
        }
        if (named) {
            std::string_view value = line.substr(kName.size());
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
                value.remove_suffix(1);
            }
            // Only a tag that can go back in a header line as it is.
            if (value.size() < 200 && value.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos) {
                *etag = std::string(value);
            }
        }
    }
    // Every header line is accepted in full, so header parsing can never abort the transfer.
    return size * count;
}

}  // namespace

ServiceStatus DownloadToFile(const std::string& base, const std::string& relative,
                             const std::filesystem::path& resultFile,
                             const std::vector<std::string>& requestHeaders, std::string& etag) {
    // Cleared first, so each early return leaves `etag` empty.
    etag.clear();
    // Called before fopen, so a missing helper throws before any result file is created.
    const CurlFunctions& lib = Curl();
    std::FILE* file = std::fopen(resultFile.c_str(), "wb");
    if (!file) return INET_E_DATA_NOT_AVAILABLE;
    Sink sink{file};

    CURL* curl = lib.easy_init();
    if (!curl) {
        std::fclose(file);
        return INET_E_CANNOT_CONNECT;
    }
    const std::string url = base + relative;
    curl_slist* headers = nullptr;
    headers = lib.slist_append(headers, "Cache-Control: no-cache");
    headers = lib.slist_append(headers, "Pragma: no-cache");
    for (const auto& header : requestHeaders) headers = lib.slist_append(headers, header.c_str());
    lib.easy_setopt(curl, CURLOPT_URL, url.c_str());
    lib.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    lib.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals for its timeouts, which is needed when requests run off the
    // main thread.
    lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    lib.easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // Redirects are followed, at most five of them, and each stays limited to the protocols set
    // below.
    lib.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    lib.easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // A redirect may lead to another web server but never to a file or another protocol.
    lib.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(curl, CURLOPT_USERAGENT, "Lockwarden/3.0");
    lib.easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
    lib.easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    lib.easy_setopt(curl, CURLOPT_HEADERFUNCTION, ReadHeader);
    lib.easy_setopt(curl, CURLOPT_HEADERDATA, &etag);

    const CURLcode code = lib.easy_perform(curl);
    long httpStatus = 0;
    // Stays 0 when no answer arrived, which StatusOf reads as INET_E_CANNOT_CONNECT.
    lib.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &httpStatus);
    // The header list must outlive easy_perform, so it is freed only after the transfer.
    lib.slist_free_all(headers);
    lib.easy_cleanup(curl);

    ServiceStatus status = StatusOf(code, httpStatus, sink.overflow);
    // fclose flushes buffered bytes. If it fails, the file may be short even though the transfer
    // succeeded.
    if (std::fclose(file) != 0 && status >= 0) status = INET_E_DATA_NOT_AVAILABLE;
    // Reopening with "wb" truncates whatever part of a body was written.
    if (status < 0) {
        etag.clear();
        // What a failed request left in the file is no answer to read.
        std::FILE* emptied = std::fopen(resultFile.c_str(), "wb");
        if (emptied) std::fclose(emptied);
    }
    return status;
}

}  // namespace lockwarden
