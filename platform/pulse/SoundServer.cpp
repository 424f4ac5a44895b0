/*
 * Implements SoundServer over one SoundConnection and one SoundDeviceList, wiring the connection's
 * listener to the list and to a table of uploaded samples. Device questions pass to the list;
 * play() hands work to whenConnected, which runs playSample on the loop with a ready context. A
 * sample is uploaded once under its name and then played from the server; plays asked while its
 * upload runs are counted and played once the server has stored it. Clip::fromWav reads 16-bit PCM
 * out of a RIFF WAVE byte array.
 */
#include "platform/SoundServer.h"

#include "platform/Dispatch.h"
#include "platform/pulse/SoundConnection.h"
#include "platform/pulse/SoundDeviceList.h"

#include <pulse/scache.h>
#include <pulse/stream.h>

#include <QtEndian>
#include <map>

struct SoundServer::Impl {
    // Declared before devices, which holds a reference to it.
    SoundConnection connection{kConnectTimeout, kRetryInterval};
    SoundDeviceList devices{connection};

    // Samples by name (under the loop's lock): uploaded, or uploading with plays waiting.
    struct Sample {
        bool uploaded = false;
        int playsWaiting = 0;
    };
    std::map<QString, Sample> samples;

    Impl()
    {
        // The handlers in Listener's order: ready subscribes the device list, forget clears it,
        // changed tells source watchers, dropped forgets every sample so each is uploaded again on
        // the next context.
        connection.setListener({[this](pa_context* c) { return devices.subscribe(c); }, [this] { devices.clear(); },
                                [this] { devices.sourcesChanged(); }, [this] { samples.clear(); }});
    }

    // Loop thread, under the lock.
    void playSample(pa_context* c, const QString& name, const std::shared_ptr<const Clip>& clip)
    {
        // operator[] makes a fresh entry (not uploaded, none waiting) for a name never played.
        Sample& sample = samples[name];
        if (sample.uploaded) {
            // The name is copied to the heap for onPlayed, which owns and frees it.
            if (auto* op = pa_context_play_sample(c, name.toUtf8().constData(), nullptr, PA_VOLUME_NORM, onPlayed,
                                                  new QString(name)))
                pa_operation_unref(op);
            return;
        }
        // The first play starts the upload and counts as waiting; later ones only add to the
        // count. Three plays during an upload leave playsWaiting at 3, and all three are played
        // once it is stored.
        if (sample.playsWaiting++ > 0)
            return; // an upload is under way
        // Clip PCM is signed 16-bit little-endian, as fromWav reads it.
        const pa_sample_spec spec{PA_SAMPLE_S16LE, uint32_t(clip->sampleRate), uint8_t(clip->channels)};
        pa_stream* stream = pa_stream_new(c, name.toUtf8().constData(), &spec, nullptr);
        if (!stream) {
            // Erasing the entry lets the next play try the upload again.
            samples.erase(name);
            return;
        }
        // Owned by the stream's state callback, which deletes it when the upload ends.
        auto* upload = new Upload{this, name, clip};
        pa_stream_set_state_callback(stream, onUploadState, upload);
        // The upload's length is the whole PCM; when connecting fails, the callback is cleared and
        // the stream, Upload and entry all undone.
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
            // Ready: the whole clip is written in one call and the upload finished; the stream
            // reaches TERMINATED once the server has stored it.
            pa_stream_write(s, upload->clip->pcm.constData(), size_t(upload->clip->pcm.size()), nullptr, 0,
                            PA_SEEK_RELATIVE);
            pa_stream_finish_upload(s);
            return;
        case PA_STREAM_TERMINATED: {
            // Stored by the server: play what was asked for meanwhile.
            Sample& sample = d->samples[upload->name];
            sample.uploaded = true;
            // The count is zeroed and uploaded already set before playing, so each playSample
            // below plays at once instead of counting again.
            const int plays = std::exchange(sample.playsWaiting, 0);
            for (int i = 0; i < plays; ++i)
                d->playSample(pa_stream_get_context(s), upload->name, upload->clip);
            break;
        }
        case PA_STREAM_FAILED:
            d->samples.erase(upload->name);
            break;
        default:
            // Other states keep the stream and the Upload alive.
            return;
        }
        // Only terminated or failed get here: the stream and the Upload are released once.
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_unref(s);
        delete upload;
    }

    static void onPlayed(pa_context*, int success, void* data)
    {
        // Takes ownership of the name allocated in playSample, freeing it on every path.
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

SoundConnection& SoundServer::connection() { return d->connection; }

bool SoundServer::connect(QString* error) { return d->connection.connect(error); }

bool SoundServer::isConnected() const { return d->connection.isConnected(); }

bool SoundServer::arrivalTold() const { return d->connection.arrivalTold(); }

void SoundServer::connectInBackground(std::function<void(bool, const QString&)> done)
{
    // `done` runs on the background thread, not the caller's.
    Dispatch::runInBackground([this, done = std::move(done)] {
        QString error;
        const bool ok = connect(&error);
        if (done)
            done(ok, error);
    });
}

std::vector<SoundServer::Device> SoundServer::sources() const { return d->devices.sources(); }

int SoundServer::watchSources(std::function<void()> changed) { return d->devices.watchSources(std::move(changed)); }

void SoundServer::unwatchSources(int id) { d->devices.unwatchSources(id); }

std::vector<SoundServer::Device> SoundServer::sinks() const { return d->devices.sinks(); }

std::optional<SoundServer::Device> SoundServer::defaultSource() const { return d->devices.defaultSource(); }

void SoundServer::play(const QString& name, std::shared_ptr<const Clip> clip)
{
    // A clip without PCM, rate or channels is dropped without a word.
    if (!clip || clip->pcm.isEmpty() || clip->sampleRate <= 0 || clip->channels <= 0)
        return;
    // No failure handler: a play while the server is away is lost.
    d->connection.whenConnected([this, name, clip](pa_context* c) { d->playSample(c, name, clip); }, {});
}

std::optional<SoundServer::Clip> SoundServer::Clip::fromWav(const QByteArray& wav)
{
    // Needs the 12-byte RIFF header: "RIFF", a size that is not checked, then "WAVE".
    if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE")
        return std::nullopt;
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(wav.constData() + at); };
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(wav.constData() + at); };
    bool pcm16 = false;
    Clip found;
    // Walks the chunks after the header: each has a 4-byte id and a 4-byte little-endian size,
    // then its body.
    for (qsizetype at = 12; at + 8 <= wav.size();) {
        const QByteArray id = wav.mid(at, 4);
        const qsizetype size = u32(at + 4);
        const qsizetype body = at + 8;
        // A chunk claiming more bytes than are left ends the parse with nothing.
        if (size > wav.size() - body)
            return std::nullopt;
        if (id == "fmt " && size >= 16) {
            // Only format tag 1 with 16 bits per sample is taken (tag at the body's start, bits at
            // +14); channels are at +2 and the rate at +4.
            pcm16 = u16(body) == 1 && u16(body + 14) == 16;
            found.channels = u16(body + 2);
            found.sampleRate = int(u32(body + 4));
        } else if (id == "data" && pcm16 && found.channels > 0 && found.sampleRate > 0) {
            // Cut to whole frames: with 2 channels a frame is 4 bytes, so a 10-byte data chunk
            // keeps 8.
            found.pcm = wav.mid(body, size - size % (2 * found.channels));
            return found;
        }
        // Bodies are padded to even length, so an odd size skips one more byte: a 5-byte chunk at
        // 12 moves on to 12 + 8 + 5 + 1 = 26.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}
