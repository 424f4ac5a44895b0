#include "platform/SoundServer.h"

#include "platform/pulse/SoundConnection.h"

#include <pulse/stream.h>

namespace {
constexpr pa_sample_spec kCaptureSpec{PA_SAMPLE_S16LE, SoundCapture::kSampleRate, 1};
} // namespace

struct SoundCapture::State {
    DataHandler onData;
    ErrorHandler onError;
    SoundConnection* server = nullptr;
    // Under the loop's lock.
    pa_stream* stream = nullptr;
    bool over = false; // stopped or finished: nothing more opens or runs
    bool opened = false; // the server accepted the stream
    std::atomic<bool> errorReported{false};

    void report(const QString& description)
    {
        if (!errorReported.exchange(true) && onError)
            onError(description);
    }

    // Loop thread.
    void open(pa_context* c, const QString& source)
    {
        if (over)
            return;
        stream = pa_stream_new(c, "Recording", &kCaptureSpec, nullptr);
        if (!stream) {
            report(QStringLiteral("The sound server refused a recording (%1)").arg(soundServerError(c)));
            return;
        }
        pa_stream_set_state_callback(stream, onState, this);
        pa_stream_set_read_callback(stream, onReadable, this);
        pa_buffer_attr attr;
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(-1);
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(pa_usec_to_bytes(
            std::chrono::duration_cast<std::chrono::microseconds>(kFragment).count(), &kCaptureSpec));
        // A chosen microphone that goes away ends the recording instead of moving it elsewhere.
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | (source.isEmpty() ? 0 : PA_STREAM_DONT_MOVE));
        const QByteArray name = source.toUtf8();
        if (pa_stream_connect_record(stream, source.isEmpty() ? nullptr : name.constData(), &attr, flags) < 0) {
            const QString why = soundServerError(c);
            close();
            report(QStringLiteral("The sound server could not open the microphone (%1)").arg(why));
        }
    }

    void close()
    {
        if (!stream)
            return;
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }

    void readAll()
    {
        pa_stream* s = stream;
        // Peek alone says when the stream is empty (size 0): every library call
        // here costs a system call of its own (its fork check), and this runs
        // for every fragment of a recording.
        while (s && s == stream) {
            const void* data = nullptr;
            size_t size = 0;
            if (pa_stream_peek(s, &data, &size) < 0 || size == 0)
                break;
            if (data && onData) // no data: a hole in the recording, nothing to hand on
                onData(static_cast<const char*>(data), size);
            if (s == stream)
                pa_stream_drop(s);
        }
    }

    static void onReadable(pa_stream*, size_t, void* self) { static_cast<State*>(self)->readAll(); }

    static void onState(pa_stream* s, void* self)
    {
        auto* state = static_cast<State*>(self);
        const pa_stream_state_t now = pa_stream_get_state(s);
        if (now == PA_STREAM_READY)
            state->opened = true;
        if (now != PA_STREAM_FAILED && now != PA_STREAM_TERMINATED)
            return;
        pa_context* c = pa_stream_get_context(s);
        const bool connectionLost = pa_context_get_state(c) != PA_CONTEXT_READY;
        const QString why = soundServerError(c);
        state->close();
        state->report(connectionLost ? QStringLiteral("Lost the connection to the sound server (%1)").arg(why)
                      : state->opened ? QStringLiteral("The microphone stopped delivering audio (%1)").arg(why)
                                      : QStringLiteral("The sound server could not open the microphone (%1)").arg(why));
    }
};

SoundCapture::SoundCapture(DataHandler onData, ErrorHandler onError)
    : m_state(std::make_shared<State>())
{
    m_state->onData = std::move(onData);
    m_state->onError = std::move(onError);
    m_state->server = &SoundServer::shared().connection();
}

SoundCapture::~SoundCapture() { stop(); }

void SoundCapture::start(const QString& source)
{
    auto state = m_state;
    state->server->whenConnected([state, source](pa_context* c) { state->open(c, source); },
                                 [state](const QString& why) {
                                     LoopLock lock(state->server->loop());
                                     if (!state->over)
                                         state->report(why);
                                 });
}

void SoundCapture::finish(DoneHandler done)
{
    {
        LoopLock lock(m_state->server->loop());
        if (!m_state->over) {
            m_state->over = true;
            // What the server has delivered is already in the stream's buffer:
            // taken here, without a round trip to a server that may be slow to
            // answer on a busy machine. The device's own unsent fragment (at
            // most kFragment) would not come with a round trip's answer either.
            m_state->readAll();
            m_state->close();
        }
    }
    if (done)
        done();
}

void SoundCapture::stop()
{
    LoopLock lock(m_state->server->loop());
    m_state->over = true;
    m_state->onData = nullptr;
    m_state->onError = nullptr;
    m_state->close();
}
