#pragma once
// The desktop's sound server, through one connection per process: made on
// first use, with its own event-loop thread, and kept current by the server's
// change events, so device questions are answered from memory.
//
// A server that is absent or does not answer is an error after a bounded
// wait (kConnectTimeout), never a hang. After that, questions answer at once
// ("no devices") while the connection is tried again in the background.

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SoundConnection;

class SoundServer {
public:
    static constexpr std::chrono::milliseconds kConnectTimeout{3000};
    // After a failed attempt, questions answer "not connected" this long before trying again.
    static constexpr std::chrono::milliseconds kRetryInterval{2000};

    struct Device {
        QString name;        // the server's own name: stable, what settings store
        QString description; // what people read
        bool isMonitor = false; // a source that records an output
        QString monitorSource;  // for an output: the source recording it
        int sampleRate = 0;     // the device's own format
        int channels = 0;
        int sampleFormat = 0;   // 1 float, 3 16-bit, 4 32-bit integer, 0 other
        friend bool operator==(const Device&, const Device&) = default;
    };

    static SoundServer& shared();

    // Connects when not connected yet (waits at most kConnectTimeout).
    // False with `error` set when there is no server to talk to.
    bool connect(QString* error = nullptr);
    bool isConnected() const;
    // Connected, or a server that comes will be told to source watchers
    // (its local socket is watched for): nobody need ask again and again.
    bool arrivalTold() const;
    // Connects on a thread of its own; `done` runs there with the outcome.
    void connectInBackground(std::function<void(bool ok, const QString& error)> done);

    // Answered from memory once connected; empty when there is no server.
    // The first question waits for the connection (bounded), later ones never.
    std::vector<Device> sources() const;
    // Runs `changed` on a thread of the connection's whenever the sources or
    // the default input may have changed, the connection made or lost
    // included. Asks nothing of the server; stop with unwatchSources(the id).
    int watchSources(std::function<void()> changed);
    void unwatchSources(int id);
    std::vector<Device> sinks() const;
    std::optional<Device> defaultSource() const;

    // A short sound, 16-bit little-endian PCM, kept by the server once uploaded.
    struct Clip {
        QByteArray pcm;
        int sampleRate = 0;
        int channels = 0;
        // A 16-bit PCM WAV file's contents; none when it is anything else.
        static std::optional<Clip> fromWav(const QByteArray& wav);
    };
    // Plays `clip` on the default output under `name` (unique in this process):
    // uploaded on its first play, then played from the server's memory. Never waits.
    void play(const QString& name, std::shared_ptr<const Clip> clip);

    // The connection itself, for the recording streams (SoundConnection.h).
    SoundConnection& connection();

private:
    struct Impl;
    SoundServer();
    std::unique_ptr<Impl> d;
};

// One recording stream: 16 kHz mono s16le from a named source or the default,
// delivered in fragments of kFragment. Handlers run on the connection's thread,
// except the last data of a finish, which runs on the finishing thread.
class SoundCapture {
public:
    static constexpr int kSampleRate = 16000;
    // At most what a stop may leave unread in the device; 100 ms cost no less
    // CPU than this in measurement, and the level meter reads every 50 ms.
    static constexpr std::chrono::milliseconds kFragment{50};

    using DataHandler = std::function<void(const char* data, size_t size)>;
    using ErrorHandler = std::function<void(const QString& description)>;
    using DoneHandler = std::function<void()>;

    SoundCapture(DataHandler onData, ErrorHandler onError);
    // Stops the stream; no handler runs once it returns.
    ~SoundCapture();
    SoundCapture(const SoundCapture&) = delete;
    SoundCapture& operator=(const SoundCapture&) = delete;

    // Opens the stream on `source` (empty: the server's default). Never waits:
    // without a connection yet, connects in the background; failures go to onError.
    void start(const QString& source);
    // Hands on what the server has already delivered, stops and calls `done`,
    // all before it returns: it never waits for the server.
    void finish(DoneHandler done);
    // Stops without handing anything more on.
    void stop();

    struct State;

private:
    std::shared_ptr<State> m_state;
};
