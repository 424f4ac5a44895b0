#include "platform/CurlOnDemand.h"

#include "platform/OnDemandLibrary.h"

// Plain declarations: the type-checking macros would rename the definitions below.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

OnDemandLibrary& CurlOnDemand::library()
{
    static OnDemandLibrary curl("libcurl.so.4");
    return curl;
}

// Each forwarder resolves its symbol once; a missing library answers like a
// curl that failed to initialise.
#define ORVANE_CURL_REAL(name)                                                                                         \
    static const auto real = ORVANE_ON_DEMAND(CurlOnDemand::library(), name)

CURLcode curl_global_init(long flags)
{
    ORVANE_CURL_REAL(curl_global_init);
    return real ? real(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init()
{
    ORVANE_CURL_REAL(curl_easy_init);
    return real ? real() : nullptr;
}

// The third argument's type follows from the option's number, as libcurl reads it.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...)
{
    ORVANE_CURL_REAL(curl_easy_setopt);
    va_list args;
    va_start(args, option);
    CURLcode result = CURLE_FAILED_INIT;
    if (real) {
        if (option < CURLOPTTYPE_OBJECTPOINT)
            result = real(curl, option, va_arg(args, long));
        else if (option < CURLOPTTYPE_FUNCTIONPOINT)
            result = real(curl, option, va_arg(args, void*));
        else if (option < CURLOPTTYPE_OFF_T)
            result = real(curl, option, va_arg(args, void (*)()));
        else if (option < CURLOPTTYPE_BLOB)
            result = real(curl, option, va_arg(args, curl_off_t));
        else
            result = real(curl, option, va_arg(args, void*));
    }
    va_end(args);
    return result;
}

// Every kind of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...)
{
    ORVANE_CURL_REAL(curl_easy_getinfo);
    va_list args;
    va_start(args, info);
    void* out = va_arg(args, void*);
    va_end(args);
    return real ? real(curl, info, out) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_perform(CURL* curl)
{
    ORVANE_CURL_REAL(curl_easy_perform);
    return real ? real(curl) : CURLE_FAILED_INIT;
}

void curl_easy_reset(CURL* curl)
{
    ORVANE_CURL_REAL(curl_easy_reset);
    if (real)
        real(curl);
}

void curl_easy_cleanup(CURL* curl)
{
    ORVANE_CURL_REAL(curl_easy_cleanup);
    if (real)
        real(curl);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text)
{
    ORVANE_CURL_REAL(curl_slist_append);
    return real ? real(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list)
{
    ORVANE_CURL_REAL(curl_slist_free_all);
    if (real)
        real(list);
}

CURLM* curl_multi_init()
{
    ORVANE_CURL_REAL(curl_multi_init);
    return real ? real() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl)
{
    ORVANE_CURL_REAL(curl_multi_add_handle);
    return real ? real(multi, curl) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl)
{
    ORVANE_CURL_REAL(curl_multi_remove_handle);
    return real ? real(multi, curl) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running)
{
    ORVANE_CURL_REAL(curl_multi_perform);
    return real ? real(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left)
{
    ORVANE_CURL_REAL(curl_multi_info_read);
    return real ? real(multi, left) : nullptr;
}

CURLMcode curl_multi_timeout(CURLM* multi, long* milliseconds)
{
    ORVANE_CURL_REAL(curl_multi_timeout);
    return real ? real(multi, milliseconds) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd* fds, unsigned int count, int timeoutMs, int* ready)
{
    ORVANE_CURL_REAL(curl_multi_poll);
    return real ? real(multi, fds, count, timeoutMs, ready) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_wakeup(CURLM* multi)
{
    ORVANE_CURL_REAL(curl_multi_wakeup);
    return real ? real(multi) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_cleanup(CURLM* multi)
{
    ORVANE_CURL_REAL(curl_multi_cleanup);
    return real ? real(multi) : CURLM_INTERNAL_ERROR;
}

const char* curl_easy_strerror(CURLcode code)
{
    ORVANE_CURL_REAL(curl_easy_strerror);
    return real ? real(code) : "libcurl is not available";
}
