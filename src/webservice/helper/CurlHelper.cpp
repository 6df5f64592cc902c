// liblockwarden-curl.so: libcurl's functions as the web-service client calls them, in one
// table (webservice/CurlHelper.h). Linking libcurl here rather than into the programs keeps
// its libraries out of every command that never sends a request.

#include "webservice/CurlHelper.h"

#include "LockwardenVersion.h"

namespace {

const lockwarden::CurlFunctions kFunctions{
    {sizeof(lockwarden::CurlFunctions), LOCKWARDEN_VERSION},
    curl_global_init,
    curl_easy_init,
    curl_easy_setopt,
    curl_easy_perform,
    curl_easy_getinfo,
    curl_easy_cleanup,
    curl_slist_append,
    curl_slist_free_all,
};

}  // namespace

LOCKWARDEN_HELPER_ENTRY(lockwarden_curl_functions, kFunctions)
