// Translation of libcurl's result codes into the error numbers users of the
// original platform know from its dialogs and logs. Private to platform/http.
#pragma once

#include "platform/system/WinTypes.h"

#include <curl/curl.h>

namespace dorevid_http {

// osErrno is CURLINFO_OS_ERRNO of the failed transfer (0 when unknown); it
// tells a reset connection from one that was merely closed.
DWORD InternetErrorFromCurl(CURLcode code, long osErrno = 0);

}  // namespace dorevid_http
