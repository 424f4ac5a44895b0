// libcurl is mapped by its first call, not at program start: with its TLS,
// SSH, LDAP and RTMP stacks it is a fifth of the engine's libraries, and every
// one of them was relocated on the main thread before main() ran. The first
// call comes from the HTTP session's own thread, so that work happens there.
// These definitions take the place of the library's own for everything linked
// with this one; each forwards to the library, loaded once, by the name
// (soname) the program would have been linked against, from the system's
// library folders as the dynamic loader finds it at start.
// Without the library every call fails as curl's own calls fail: no handle,
// CURLE_FAILED_INIT.

#define CURL_DISABLE_TYPECHECK // the type-checking macros would stand in for the definitions below
#include <curl/curl.h>

#include "platform/SystemLibrary.h"

#include <cstdarg>
#include <dlfcn.h>
#include <mutex>

namespace {

struct CurlLibrary {
    decltype(&::curl_global_init) globalInit = nullptr;
    decltype(&::curl_easy_init) easyInit = nullptr;
    decltype(&::curl_easy_setopt) easySetopt = nullptr;
    decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&::curl_easy_perform) easyPerform = nullptr;
    decltype(&::curl_easy_reset) easyReset = nullptr;
    decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&::curl_easy_strerror) easyStrerror = nullptr;
    decltype(&::curl_slist_append) slistAppend = nullptr;
    decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
    decltype(&::curl_multi_init) multiInit = nullptr;
    decltype(&::curl_multi_add_handle) multiAddHandle = nullptr;
    decltype(&::curl_multi_remove_handle) multiRemoveHandle = nullptr;
    decltype(&::curl_multi_perform) multiPerform = nullptr;
    decltype(&::curl_multi_poll) multiPoll = nullptr;
    decltype(&::curl_multi_wakeup) multiWakeup = nullptr;
    decltype(&::curl_multi_timeout) multiTimeout = nullptr;
    decltype(&::curl_multi_info_read) multiInfoRead = nullptr;
    decltype(&::curl_multi_cleanup) multiCleanup = nullptr;
};

template<typename Function>
bool resolve(void* handle, const char* name, Function& into)
{
    into = reinterpret_cast<Function>(::dlsym(handle, name));
    return into != nullptr;
}

// The library, loaded on first use and kept for the rest of the process; null
// when it cannot be loaded or lacks a function (it is then never half used).
const CurlLibrary* library()
{
    static std::once_flag once;
    static CurlLibrary loaded;
    static bool usable = false;
    std::call_once(once, [] {
        static SystemLibrary curl("libcurl.so.4");
        void* handle = curl.handle();
        if (!handle)
            return;
        CurlLibrary l;
        usable = resolve(handle, "curl_global_init", l.globalInit) && resolve(handle, "curl_easy_init", l.easyInit)
            && resolve(handle, "curl_easy_setopt", l.easySetopt) && resolve(handle, "curl_easy_getinfo", l.easyGetinfo)
            && resolve(handle, "curl_easy_perform", l.easyPerform) && resolve(handle, "curl_easy_reset", l.easyReset)
            && resolve(handle, "curl_easy_cleanup", l.easyCleanup) && resolve(handle, "curl_easy_strerror", l.easyStrerror)
            && resolve(handle, "curl_slist_append", l.slistAppend) && resolve(handle, "curl_slist_free_all", l.slistFreeAll)
            && resolve(handle, "curl_multi_init", l.multiInit) && resolve(handle, "curl_multi_add_handle", l.multiAddHandle)
            && resolve(handle, "curl_multi_remove_handle", l.multiRemoveHandle)
            && resolve(handle, "curl_multi_perform", l.multiPerform) && resolve(handle, "curl_multi_poll", l.multiPoll)
            && resolve(handle, "curl_multi_wakeup", l.multiWakeup) && resolve(handle, "curl_multi_timeout", l.multiTimeout)
            && resolve(handle, "curl_multi_info_read", l.multiInfoRead) && resolve(handle, "curl_multi_cleanup", l.multiCleanup);
        if (usable)
            loaded = l;
    });
    return usable ? &loaded : nullptr;
}

} // namespace

extern "C" {

CURLcode curl_global_init(long flags)
{
    const CurlLibrary* l = library();
    return l ? l->globalInit(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void)
{
    const CurlLibrary* l = library();
    return l ? l->easyInit() : nullptr;
}

// The one argument after the option has the type the option's number says.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...)
{
    const CurlLibrary* l = library();
    va_list args;
    va_start(args, option);
    CURLcode result = CURLE_FAILED_INIT;
    using AnyFunction = void (*)();
    if (l && option < CURLOPTTYPE_OBJECTPOINT)
        result = l->easySetopt(curl, option, va_arg(args, long));
    else if (l && option < CURLOPTTYPE_FUNCTIONPOINT)
        result = l->easySetopt(curl, option, va_arg(args, void*));
    else if (l && option < CURLOPTTYPE_OFF_T)
        result = l->easySetopt(curl, option, va_arg(args, AnyFunction));
    else if (l && option < CURLOPTTYPE_BLOB)
        result = l->easySetopt(curl, option, va_arg(args, curl_off_t));
    else if (l)
        result = l->easySetopt(curl, option, va_arg(args, void*));
    va_end(args);
    return result;
}

// Every piece of information is written through the one pointer given.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...)
{
    const CurlLibrary* l = library();
    va_list args;
    va_start(args, info);
    void* into = va_arg(args, void*);
    va_end(args);
    return l ? l->easyGetinfo(curl, info, into) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_perform(CURL* curl)
{
    const CurlLibrary* l = library();
    return l ? l->easyPerform(curl) : CURLE_FAILED_INIT;
}

void curl_easy_reset(CURL* curl)
{
    if (const CurlLibrary* l = library())
        l->easyReset(curl);
}

void curl_easy_cleanup(CURL* curl)
{
    if (const CurlLibrary* l = library())
        l->easyCleanup(curl);
}

const char* curl_easy_strerror(CURLcode code)
{
    const CurlLibrary* l = library();
    return l ? l->easyStrerror(code) : "libcurl could not be loaded";
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text)
{
    const CurlLibrary* l = library();
    return l ? l->slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list)
{
    if (const CurlLibrary* l = library())
        l->slistFreeAll(list);
}

CURLM* curl_multi_init(void)
{
    const CurlLibrary* l = library();
    return l ? l->multiInit() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl)
{
    const CurlLibrary* l = library();
    return l ? l->multiAddHandle(multi, curl) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl)
{
    const CurlLibrary* l = library();
    return l ? l->multiRemoveHandle(multi, curl) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running)
{
    const CurlLibrary* l = library();
    return l ? l->multiPerform(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int count, int timeoutMs, int* ready)
{
    const CurlLibrary* l = library();
    return l ? l->multiPoll(multi, extra, count, timeoutMs, ready) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_wakeup(CURLM* multi)
{
    const CurlLibrary* l = library();
    return l ? l->multiWakeup(multi) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_timeout(CURLM* multi, long* timeoutMs)
{
    const CurlLibrary* l = library();
    return l ? l->multiTimeout(multi, timeoutMs) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left)
{
    const CurlLibrary* l = library();
    return l ? l->multiInfoRead(multi, left) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi)
{
    const CurlLibrary* l = library();
    return l ? l->multiCleanup(multi) : CURLM_INTERNAL_ERROR;
}

} // extern "C"
