#pragma once

// libcurl, reached through the helper library liblockwarden-curl.so
// (webservice/helper/CurlHelper.cpp), which is loaded by the first request to the web service:
// libcurl brings TLS, Kerberos, LDAP, SSH and some thirty more libraries with it, which no
// other command should pay for at start (platform/HelperLibrary.h).

#include "platform/HelperLibrary.h"

#include <curl/curl.h>

namespace lockwarden {

// Every libcurl function the client calls; the types come from libcurl's header, so both sides
// of the table agree.
struct CurlFunctions {
    HelperTableHeader header;
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
};

inline constexpr char kCurlHelper[] = "liblockwarden-curl.so";
inline constexpr char kCurlHelperEntry[] = "lockwarden_curl_functions";

}  // namespace lockwarden
