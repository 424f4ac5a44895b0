#include "platform/SoundServer.h"

#include "platform/Dispatch.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/scache.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <QtEndian>
#include <condition_variable>
#include <map>
#include <mutex>

namespace {

// Holds the event loop unless this already is its thread (where callbacks run locked).
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop)
        : m_loop(loop)
        , m_owned(!pa_threaded_mainloop_in_thread(loop))
    {
        if (m_owned)
            pa_threaded_mainloop_lock(m_loop);
    }
    ~LoopLock()
    {
        if (m_owned)
            pa_threaded_mainloop_unlock(m_loop);
    }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
    bool m_owned;
};

QString serverError(pa_context* context)
{
    return QString::fromUtf8(pa_strerror(context ? pa_context_errno(context) : PA_ERR_CONNECTIONREFUSED));
}

QString noServer(const QString& why)
{
    return QStringLiteral("No sound server (%1)").arg(why);
}

int formatValue(pa_sample_format_t format)
{
    switch (format) {
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return 1;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return 3;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE: return 4;
    default: return 0;
    }
}

constexpr pa_sample_spec kCaptureSpec{PA_SAMPLE_S16LE, SoundCapture::kSampleRate, 1};

} // namespace

struct SoundServer::Impl {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr; // under the loop's lock

    // Connection attempts, one at a time.
    std::mutex connectMutex;
    std::mutex stateMutex;
    std::condition_variable stateChanged;
    enum class Phase { idle, connecting, ready, failed } phase = Phase::idle; // under stateMutex
    int initialQueries = 0; // lists still to arrive before the cache is whole
    QString error;
    std::chrono::steady_clock::time_point lastFailure;
    bool failedBefore = false;
    std::atomic<bool> connected{false};
    std::atomic<bool> everFailed{false};
    std::atomic<bool> retrying{false};

    mutable std::mutex cacheMutex;
    std::map<uint32_t, Device> sources;
    std::map<uint32_t, Device> sinks;
    QString defaultSourceName;

    std::mutex watchMutex;
    std::map<int, std::function<void()>> watchers;
    int lastWatcher = 0;

    void sourcesChanged()
    {
        std::vector<std::function<void()>> handlers;
        {
            std::lock_guard lock(watchMutex);
            for (const auto& [id, handler] : watchers)
                handlers.push_back(handler);
        }
        for (const auto& handler : handlers)
            handler();
    }

    // Samples by name (under the loop's lock): uploaded, or uploading with plays waiting.
    struct Sample {
        bool uploaded = false;
        int playsWaiting = 0;
    };
    std::map<QString, Sample> samples;

    Impl()
    {
        loop = pa_threaded_mainloop_new();
        pa_threaded_mainloop_set_name(loop, "sound-server");
        pa_threaded_mainloop_start(loop);
    }

    void setPhase(Phase p, const QString& why = {})
    {
        {
            std::lock_guard lock(stateMutex);
            phase = p;
            if (!why.isEmpty())
                error = why;
        }
        stateChanged.notify_all();
    }

    void clearCache()
    {
        std::lock_guard lock(cacheMutex);
        sources.clear();
        sinks.clear();
        defaultSourceName.clear();
    }

    // Loop thread.
    void dropContext()
    {
        if (!context)
            return;
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
        samples.clear();
    }

    void initialQueryDone()
    {
        bool whole = false;
        {
            std::lock_guard lock(stateMutex);
            whole = --initialQueries == 0 && phase == Phase::connecting;
        }
        if (whole) {
            connected = true;
            setPhase(Phase::ready);
            sourcesChanged();
        }
    }

    static void onContextState(pa_context* c, void* self)
    {
        auto* d = static_cast<Impl*>(self);
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY: {
            {
                std::lock_guard lock(d->stateMutex);
                d->initialQueries = 3;
            }
            pa_context_set_subscribe_callback(c, onEvent, d);
            const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK
                                                     | PA_SUBSCRIPTION_MASK_SERVER);
            if (auto* op = pa_context_subscribe(c, mask, nullptr, nullptr))
                pa_operation_unref(op);
            d->query(pa_context_get_source_info_list(c, onFirstList<pa_source_info, onSourceInfo>, d));
            d->query(pa_context_get_sink_info_list(c, onFirstList<pa_sink_info, onSinkInfo>, d));
            d->query(pa_context_get_server_info(c, onServerInfoFirst, d));
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: {
            const QString why = serverError(c);
            d->connected = false;
            d->clearCache();
            d->setPhase(Phase::failed, noServer(why));
            d->sourcesChanged();
            break;
        }
        default:
            break;
        }
    }

    void query(pa_operation* op)
    {
        if (op)
            pa_operation_unref(op);
        else
            initialQueryDone();
    }

    static void onEvent(pa_context* c, pa_subscription_event_type_t t, uint32_t index, void* self)
    {
        auto* d = static_cast<Impl*>(self);
        const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const bool removed = (t & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
        pa_operation* op = nullptr;
        if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
            if (removed) {
                {
                    std::lock_guard lock(d->cacheMutex);
                    d->sources.erase(index);
                }
                d->sourcesChanged();
            } else {
                op = pa_context_get_source_info_by_index(c, index, onSourceInfo, d);
            }
        } else if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
            if (removed) {
                std::lock_guard lock(d->cacheMutex);
                d->sinks.erase(index);
            } else {
                op = pa_context_get_sink_info_by_index(c, index, onSinkInfo, d);
            }
        } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            op = pa_context_get_server_info(c, onServerInfo, d);
        }
        if (op)
            pa_operation_unref(op);
    }

    static void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* self)
    {
        if (eol || !info)
            return;
        auto* d = static_cast<Impl*>(self);
        {
            std::lock_guard lock(d->cacheMutex);
            d->sources[info->index] = Device{QString::fromUtf8(info->name), QString::fromUtf8(info->description),
                                             info->monitor_of_sink != PA_INVALID_INDEX, {}, int(info->sample_spec.rate),
                                             info->sample_spec.channels, formatValue(info->sample_spec.format)};
        }
        // The first lists count once, when the connection is whole.
        if (d->connected)
            d->sourcesChanged();
    }
    static void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self)
    {
        if (eol || !info)
            return;
        auto* d = static_cast<Impl*>(self);
        std::lock_guard lock(d->cacheMutex);
        d->sinks[info->index] = Device{QString::fromUtf8(info->name), QString::fromUtf8(info->description), false,
                                       QString::fromUtf8(info->monitor_source_name), int(info->sample_spec.rate),
                                       info->sample_spec.channels, formatValue(info->sample_spec.format)};
    }
    // The first full list of a kind: each entry as a change would bring it, then the list counts as arrived.
    template <typename Info, void (*onInfo)(pa_context*, const Info*, int, void*)>
    static void onFirstList(pa_context* c, const Info* info, int eol, void* self)
    {
        if (eol)
            static_cast<Impl*>(self)->initialQueryDone();
        else
            onInfo(c, info, eol, self);
    }
    static void onServerInfo(pa_context*, const pa_server_info* info, void* self)
    {
        if (!info)
            return;
        auto* d = static_cast<Impl*>(self);
        {
            std::lock_guard lock(d->cacheMutex);
            d->defaultSourceName = QString::fromUtf8(info->default_source_name ? info->default_source_name : "");
        }
        if (d->connected)
            d->sourcesChanged();
    }
    static void onServerInfoFirst(pa_context* c, const pa_server_info* info, void* self)
    {
        onServerInfo(c, info, self);
        static_cast<Impl*>(self)->initialQueryDone();
    }

    bool connect(QString* errorOut)
    {
        std::lock_guard attempt(connectMutex);
        if (connected)
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (failedBefore && now - lastFailure < kRetryInterval) {
            std::lock_guard lock(stateMutex);
            if (errorOut)
                *errorOut = error;
            return false;
        }
        {
            LoopLock lock(loop);
            dropContext();
            clearCache();
            setPhase(Phase::connecting);
            context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Orvane");
            pa_context_set_state_callback(context, onContextState, this);
            if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
                setPhase(Phase::failed, noServer(serverError(context)));
        }
        std::unique_lock lock(stateMutex);
        const bool answered = stateChanged.wait_for(lock, kConnectTimeout, [&] {
            return phase == Phase::ready || phase == Phase::failed;
        });
        if (answered && phase == Phase::ready) {
            failedBefore = false;
            return true;
        }
        if (!answered)
            error = noServer(QStringLiteral("no answer within %1 s").arg(kConnectTimeout.count() / 1000.0));
        phase = Phase::failed;
        failedBefore = true;
        everFailed = true;
        lastFailure = std::chrono::steady_clock::now();
        if (errorOut)
            *errorOut = error;
        lock.unlock();
        LoopLock loopLock(loop);
        dropContext();
        connected = false;
        clearCache();
        sourcesChanged();
        return false;
    }

    std::vector<Device> listed(std::map<uint32_t, Device> Impl::*devices)
    {
        if (!ready())
            return {};
        std::lock_guard lock(cacheMutex);
        std::vector<Device> out;
        out.reserve((this->*devices).size());
        for (const auto& [index, device] : this->*devices)
            out.push_back(device);
        return out;
    }

    // For questions: the first ones wait for a connection (bounded); once an
    // attempt has failed, they answer at once while a retry runs in the background.
    bool ready()
    {
        if (connected)
            return true;
        if (!everFailed)
            return connect(nullptr);
        if (!retrying.exchange(true)) {
            Dispatch::runInBackground([this] {
                connect(nullptr);
                retrying = false;
            });
        }
        return false;
    }

    // Runs `work` under the loop's lock with a ready connection: at once when
    // there is one, else after connecting on a thread of its own.
    void whenConnected(std::function<void(pa_context*)> work, std::function<void(const QString&)> failed)
    {
        auto run = [this, work = std::move(work), failed = std::move(failed)](bool ok, const QString& why) {
            if (ok) {
                LoopLock lock(loop);
                if (context && pa_context_get_state(context) == PA_CONTEXT_READY) {
                    work(context);
                    return;
                }
            }
            if (failed)
                failed(ok ? noServer(QStringLiteral("connection lost")) : why);
        };
        if (connected) {
            run(true, {});
            return;
        }
        Dispatch::runInBackground([this, run] {
            QString why;
            const bool ok = connect(&why);
            run(ok, why);
        });
    }

    // Loop thread, under the lock.
    void playSample(pa_context* c, const QString& name, const std::shared_ptr<const Clip>& clip)
    {
        Sample& sample = samples[name];
        if (sample.uploaded) {
            if (auto* op = pa_context_play_sample(c, name.toUtf8().constData(), nullptr, PA_VOLUME_NORM, onPlayed,
                                                  new QString(name)))
                pa_operation_unref(op);
            return;
        }
        if (sample.playsWaiting++ > 0)
            return; // an upload is under way
        const pa_sample_spec spec{PA_SAMPLE_S16LE, uint32_t(clip->sampleRate), uint8_t(clip->channels)};
        pa_stream* stream = pa_stream_new(c, name.toUtf8().constData(), &spec, nullptr);
        if (!stream) {
            samples.erase(name);
            return;
        }
        auto* upload = new Upload{this, name, clip};
        pa_stream_set_state_callback(stream, onUploadState, upload);
        if (pa_stream_connect_upload(stream, size_t(clip->pcm.size())) < 0) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_unref(stream);
            delete upload;
            samples.erase(name);
        }
    }

    struct Upload {
        Impl* d;
        QString name;
        std::shared_ptr<const Clip> clip;
    };

    static void onUploadState(pa_stream* s, void* data)
    {
        auto* upload = static_cast<Upload*>(data);
        Impl* d = upload->d;
        switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY:
            pa_stream_write(s, upload->clip->pcm.constData(), size_t(upload->clip->pcm.size()), nullptr, 0,
                            PA_SEEK_RELATIVE);
            pa_stream_finish_upload(s);
            return;
        case PA_STREAM_TERMINATED: {
            // Stored by the server: play what was asked for meanwhile.
            Sample& sample = d->samples[upload->name];
            sample.uploaded = true;
            const int plays = std::exchange(sample.playsWaiting, 0);
            for (int i = 0; i < plays; ++i)
                d->playSample(pa_stream_get_context(s), upload->name, upload->clip);
            break;
        }
        case PA_STREAM_FAILED:
            d->samples.erase(upload->name);
            break;
        default:
            return;
        }
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_unref(s);
        delete upload;
    }

    static void onPlayed(pa_context*, int success, void* data)
    {
        std::unique_ptr<QString> name(static_cast<QString*>(data));
        // Gone from the server (restarted, or evicted): uploaded again on the next play.
        if (!success)
            static_cast<Impl*>(SoundServer::shared().d.get())->samples.erase(*name);
    }
};

SoundServer& SoundServer::shared()
{
    // Never torn down: its thread may still deliver while the program ends.
    static auto* server = new SoundServer;
    return *server;
}

SoundServer::SoundServer()
    : d(std::make_unique<Impl>())
{
}

bool SoundServer::connect(QString* error) { return d->connect(error); }

bool SoundServer::isConnected() const { return d->connected; }

void SoundServer::connectInBackground(std::function<void(bool, const QString&)> done)
{
    Dispatch::runInBackground([this, done = std::move(done)] {
        QString error;
        const bool ok = connect(&error);
        if (done)
            done(ok, error);
    });
}

std::vector<SoundServer::Device> SoundServer::sources() const { return d->listed(&Impl::sources); }

int SoundServer::watchSources(std::function<void()> changed)
{
    std::lock_guard lock(d->watchMutex);
    d->watchers.emplace(++d->lastWatcher, std::move(changed));
    return d->lastWatcher;
}

void SoundServer::unwatchSources(int id)
{
    std::lock_guard lock(d->watchMutex);
    d->watchers.erase(id);
}

std::vector<SoundServer::Device> SoundServer::sinks() const { return d->listed(&Impl::sinks); }

std::optional<SoundServer::Device> SoundServer::defaultSource() const
{
    if (!d->ready())
        return std::nullopt;
    std::lock_guard lock(d->cacheMutex);
    for (const auto& [index, device] : d->sources) {
        if (device.name == d->defaultSourceName)
            return device;
    }
    return std::nullopt;
}

void SoundServer::play(const QString& name, std::shared_ptr<const Clip> clip)
{
    if (!clip || clip->pcm.isEmpty() || clip->sampleRate <= 0 || clip->channels <= 0)
        return;
    d->whenConnected([this, name, clip](pa_context* c) { d->playSample(c, name, clip); }, {});
}

std::optional<SoundServer::Clip> SoundServer::Clip::fromWav(const QByteArray& wav)
{
    if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE")
        return std::nullopt;
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(wav.constData() + at); };
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(wav.constData() + at); };
    bool pcm16 = false;
    Clip found;
    for (qsizetype at = 12; at + 8 <= wav.size();) {
        const QByteArray id = wav.mid(at, 4);
        const qsizetype size = u32(at + 4);
        const qsizetype body = at + 8;
        if (size > wav.size() - body)
            return std::nullopt;
        if (id == "fmt " && size >= 16) {
            pcm16 = u16(body) == 1 && u16(body + 14) == 16;
            found.channels = u16(body + 2);
            found.sampleRate = int(u32(body + 4));
        } else if (id == "data" && pcm16 && found.channels > 0 && found.sampleRate > 0) {
            found.pcm = wav.mid(body, size - size % (2 * found.channels));
            return found;
        }
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

struct SoundCapture::State {
    DataHandler onData;
    ErrorHandler onError;
    SoundServer::Impl* server = nullptr;
    // Under the loop's lock.
    pa_stream* stream = nullptr;
    pa_operation* finishing = nullptr;
    DoneHandler done;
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
            report(QStringLiteral("The sound server refused a recording (%1)").arg(serverError(c)));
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
            const QString why = serverError(c);
            close();
            report(QStringLiteral("The sound server could not open the microphone (%1)").arg(why));
        }
    }

    void close()
    {
        if (finishing) {
            pa_operation_cancel(finishing);
            pa_operation_unref(finishing);
            finishing = nullptr;
        }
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
        while (s && s == stream && pa_stream_readable_size(s) > 0) {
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

    void complete()
    {
        readAll();
        close();
        if (auto handler = std::exchange(done, nullptr))
            handler();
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
        const QString why = serverError(c);
        state->close();
        state->report(connectionLost ? QStringLiteral("Lost the connection to the sound server (%1)").arg(why)
                      : state->opened ? QStringLiteral("The microphone stopped delivering audio (%1)").arg(why)
                                      : QStringLiteral("The sound server could not open the microphone (%1)").arg(why));
        if (auto handler = std::exchange(state->done, nullptr))
            handler();
    }

    static void onTimingUpdated(pa_stream*, int, void* self)
    {
        auto* state = static_cast<State*>(self);
        if (state->finishing) {
            pa_operation_unref(state->finishing);
            state->finishing = nullptr;
        }
        state->complete();
    }
};

SoundCapture::SoundCapture(DataHandler onData, ErrorHandler onError)
    : m_state(std::make_shared<State>())
{
    m_state->onData = std::move(onData);
    m_state->onError = std::move(onError);
    m_state->server = SoundServer::shared().d.get();
}

SoundCapture::~SoundCapture() { stop(); }

void SoundCapture::start(const QString& source)
{
    auto state = m_state;
    state->server->whenConnected([state, source](pa_context* c) { state->open(c, source); },
                                 [state](const QString& why) {
                                     LoopLock lock(state->server->loop);
                                     if (!state->over)
                                         state->report(why);
                                 });
}

void SoundCapture::finish(DoneHandler done)
{
    {
        LoopLock lock(m_state->server->loop);
        if (!m_state->over) {
            m_state->over = true;
            if (m_state->stream && pa_stream_get_state(m_state->stream) == PA_STREAM_READY) {
                // A round trip: what the server captured before it is in by its answer.
                m_state->done = std::move(done);
                m_state->finishing = pa_stream_update_timing_info(m_state->stream, State::onTimingUpdated, m_state.get());
                if (!m_state->finishing)
                    m_state->complete();
                return;
            }
            m_state->close();
        }
    }
    if (done)
        done();
}

void SoundCapture::stop()
{
    LoopLock lock(m_state->server->loop);
    m_state->over = true;
    m_state->done = nullptr;
    m_state->onData = nullptr;
    m_state->onError = nullptr;
    m_state->close();
}
