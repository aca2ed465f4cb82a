// Owning handles for libcurl objects, so that every path out of a function
// releases what it made. Private to platform/http.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace dorevid_http {

struct EasyDeleter {
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
struct MultiDeleter {
    void operator()(CURLM* p) const { curl_multi_cleanup(p); }
};
struct SlistDeleter {
    void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};
struct UrlDeleter {
    void operator()(CURLU* p) const { curl_url_cleanup(p); }
};

using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

}  // namespace dorevid_http
