// libpulse is mapped by its first call, not at program start: with
// libpulsecommon, libsndfile and the codecs it brings (FLAC, Vorbis, Opus,
// MPEG) it is a dozen libraries that the dynamic loader relocated on the main
// thread before main() ran. The first call comes from the thread that sets up
// the sound server's connection at start-up, so the mapping happens there.
// These definitions take the place of the library's own for everything
// linked with this one; each forwards to the library (SystemLibrary).
// Without the library nothing is created: the main loop and the context come
// back null, every call on them does nothing or fails as the library's own
// calls fail, and the connection reports no sound server.

#include "platform/SystemLibrary.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/sample.h>
#include <pulse/scache.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

namespace {

// Function-local static: the library is opened on the first call of any wrapper, and C++ runs that
// first construction once even when threads race to it.
SystemLibrary& pulse()
{
    static SystemLibrary library("libpulse.so.0");
    return library;
}

} // namespace

// The library's `name` called with the arguments that follow; `fallback` without the library.
#define ORVANE_PULSE_CALL(name, fallback, ...)                                                                         \
    do {                                                                                                               \
        static const auto forward = pulse().function<decltype(&::name)>(#name);                                        \
        if (forward)                                                                                                   \
            return forward(__VA_ARGS__);                                                                               \
        return fallback;                                                                                               \
    } while (false)

extern "C" {

// Each wrapper has the signature the libpulse header declares, so decltype(&::name) in the macro
// gives the exact pointer type the lookup must return. The lookup runs once per wrapper, on its
// first call, through that wrapper's own static.
pa_threaded_mainloop* pa_threaded_mainloop_new(void) { ORVANE_PULSE_CALL(pa_threaded_mainloop_new, nullptr); }
void pa_threaded_mainloop_set_name(pa_threaded_mainloop* m, const char* name)
{
    ORVANE_PULSE_CALL(pa_threaded_mainloop_set_name, void(), m, name);
}
// A negative result is how a failed start is reported, so callers take their failure path.
int pa_threaded_mainloop_start(pa_threaded_mainloop* m) { ORVANE_PULSE_CALL(pa_threaded_mainloop_start, -1, m); }
void pa_threaded_mainloop_lock(pa_threaded_mainloop* m) { ORVANE_PULSE_CALL(pa_threaded_mainloop_lock, void(), m); }
void pa_threaded_mainloop_unlock(pa_threaded_mainloop* m) { ORVANE_PULSE_CALL(pa_threaded_mainloop_unlock, void(), m); }
// 0 tells callers they are not on the loop's thread.
int pa_threaded_mainloop_in_thread(pa_threaded_mainloop* m) { ORVANE_PULSE_CALL(pa_threaded_mainloop_in_thread, 0, m); }
pa_mainloop_api* pa_threaded_mainloop_get_api(pa_threaded_mainloop* m)
{
    ORVANE_PULSE_CALL(pa_threaded_mainloop_get_api, nullptr, m);
}

// Error codes turn into this fixed string, which lives for the whole program like the library's
// own messages, so texts built from error codes name the missing library.
const char* pa_strerror(int error) { ORVANE_PULSE_CALL(pa_strerror, "the sound library (libpulse) could not be loaded", error); }
size_t pa_usec_to_bytes(pa_usec_t t, const pa_sample_spec* spec) { ORVANE_PULSE_CALL(pa_usec_to_bytes, 0, t, spec); }

// No fallback here or below reads its context, stream or operation argument, so null handles
// passed along reach nothing.
pa_context* pa_context_new(pa_mainloop_api* mainloop, const char* name) { ORVANE_PULSE_CALL(pa_context_new, nullptr, mainloop, name); }
// -1 marks a failed connect, as the library's negative returns do.
int pa_context_connect(pa_context* c, const char* server, pa_context_flags_t flags, const pa_spawn_api* api)
{
    ORVANE_PULSE_CALL(pa_context_connect, -1, c, server, flags, api);
}
void pa_context_disconnect(pa_context* c) { ORVANE_PULSE_CALL(pa_context_disconnect, void(), c); }
void pa_context_unref(pa_context* c) { ORVANE_PULSE_CALL(pa_context_unref, void(), c); }
// PA_ERR_NOTSUPPORTED as the last error, so a code read after a failure still maps to a defined
// error.
int pa_context_errno(const pa_context* c) { ORVANE_PULSE_CALL(pa_context_errno, PA_ERR_NOTSUPPORTED, c); }
// PA_CONTEXT_FAILED rather than a connecting state, so state checks see a failed connection at
// once.
pa_context_state_t pa_context_get_state(const pa_context* c) { ORVANE_PULSE_CALL(pa_context_get_state, PA_CONTEXT_FAILED, c); }
void pa_context_set_state_callback(pa_context* c, pa_context_notify_cb_t cb, void* userdata)
{
    ORVANE_PULSE_CALL(pa_context_set_state_callback, void(), c, cb, userdata);
}
void pa_context_set_subscribe_callback(pa_context* c, pa_context_subscribe_cb_t cb, void* userdata)
{
    ORVANE_PULSE_CALL(pa_context_set_subscribe_callback, void(), c, cb, userdata);
}
// Operations come back null, the sign that a request could not be issued; the fallback unref below
// then has nothing to release.
pa_operation* pa_context_subscribe(pa_context* c, pa_subscription_mask_t m, pa_context_success_cb_t cb, void* userdata)
{
    ORVANE_PULSE_CALL(pa_context_subscribe, nullptr, c, m, cb, userdata);
}
pa_operation* pa_context_get_server_info(pa_context* c, pa_server_info_cb_t cb, void* userdata)
{
    ORVANE_PULSE_CALL(pa_context_get_server_info, nullptr, c, cb, userdata);
}
pa_operation* pa_context_get_sink_info_by_index(pa_context* c, uint32_t idx, pa_sink_info_cb_t cb, void* userdata)
{
    ORVANE_PULSE_CALL(pa_context_get_sink_info_by_index, nullptr, c, idx, cb, userdata);
}
pa_operation* pa_context_get_sink_info_list(pa_context* c, pa_sink_info_cb_t cb, void* userdata)
{
    ORVANE_PULSE_CALL(pa_context_get_sink_info_list, nullptr, c, cb, userdata);
}
pa_operation* pa_context_get_source_info_by_index(pa_context* c, uint32_t idx, pa_source_info_cb_t cb, void* userdata)
{
    ORVANE_PULSE_CALL(pa_context_get_source_info_by_index, nullptr, c, idx, cb, userdata);
}
pa_operation* pa_context_get_source_info_list(pa_context* c, pa_source_info_cb_t cb, void* userdata)
{
    ORVANE_PULSE_CALL(pa_context_get_source_info_list, nullptr, c, cb, userdata);
}
pa_operation* pa_context_play_sample(pa_context* c, const char* name, const char* dev, pa_volume_t volume,
                                     pa_context_success_cb_t cb, void* userdata)
{
    ORVANE_PULSE_CALL(pa_context_play_sample, nullptr, c, name, dev, volume, cb, userdata);
}
// Without the library this does nothing, matching the null operations the wrappers above return.
void pa_operation_unref(pa_operation* o) { ORVANE_PULSE_CALL(pa_operation_unref, void(), o); }

pa_stream* pa_stream_new(pa_context* c, const char* name, const pa_sample_spec* ss, const pa_channel_map* map)
{
    ORVANE_PULSE_CALL(pa_stream_new, nullptr, c, name, ss, map);
}
void pa_stream_unref(pa_stream* s) { ORVANE_PULSE_CALL(pa_stream_unref, void(), s); }
pa_context* pa_stream_get_context(const pa_stream* p) { ORVANE_PULSE_CALL(pa_stream_get_context, nullptr, p); }
// PA_STREAM_FAILED, like the context's fallback, reads as a stream that ended in failure.
pa_stream_state_t pa_stream_get_state(const pa_stream* p) { ORVANE_PULSE_CALL(pa_stream_get_state, PA_STREAM_FAILED, p); }
void pa_stream_set_state_callback(pa_stream* s, pa_stream_notify_cb_t cb, void* userdata)
{
    ORVANE_PULSE_CALL(pa_stream_set_state_callback, void(), s, cb, userdata);
}
void pa_stream_set_read_callback(pa_stream* p, pa_stream_request_cb_t cb, void* userdata)
{
    ORVANE_PULSE_CALL(pa_stream_set_read_callback, void(), p, cb, userdata);
}
int pa_stream_connect_record(pa_stream* s, const char* dev, const pa_buffer_attr* attr, pa_stream_flags_t flags)
{
    // Stream calls fail with the negated PA_ERR_NOTSUPPORTED, the negative-error form the
    // library's stream functions use, so "< 0" tests catch them.
    ORVANE_PULSE_CALL(pa_stream_connect_record, -PA_ERR_NOTSUPPORTED, s, dev, attr, flags);
}
int pa_stream_connect_upload(pa_stream* s, size_t length) { ORVANE_PULSE_CALL(pa_stream_connect_upload, -PA_ERR_NOTSUPPORTED, s, length); }
int pa_stream_finish_upload(pa_stream* s) { ORVANE_PULSE_CALL(pa_stream_finish_upload, -PA_ERR_NOTSUPPORTED, s); }
int pa_stream_disconnect(pa_stream* s) { ORVANE_PULSE_CALL(pa_stream_disconnect, -PA_ERR_NOTSUPPORTED, s); }
// A failing peek leaves data and nbytes untouched, so callers that stop on a negative result read
// neither.
int pa_stream_peek(pa_stream* p, const void** data, size_t* nbytes) { ORVANE_PULSE_CALL(pa_stream_peek, -PA_ERR_NOTSUPPORTED, p, data, nbytes); }
int pa_stream_drop(pa_stream* p) { ORVANE_PULSE_CALL(pa_stream_drop, -PA_ERR_NOTSUPPORTED, p); }
// This is the last forwarded call; the macro is undefined after the block, so its name goes no
// further than these definitions.
int pa_stream_write(pa_stream* p, const void* data, size_t nbytes, pa_free_cb_t free_cb, int64_t offset, pa_seek_mode_t seek)
{
    ORVANE_PULSE_CALL(pa_stream_write, -PA_ERR_NOTSUPPORTED, p, data, nbytes, free_cb, offset, seek);
}

} // extern "C"

#undef ORVANE_PULSE_CALL
