#pragma once
// A microphone on the test desktop's sound server: a pipe source fed by a
// writer thread at real pace (the server does not pace a pipe source).

#include <QByteArray>
#include <QStringList>
#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

class PulseTestSource {
public:
    // Loads a source with a unique name; `description` is what device lists show.
    explicit PulseTestSource(const QString& description = QStringLiteral("Orvane Test Mic"));
    ~PulseTestSource();

    bool isLoaded() const { return m_module >= 0; }
    QString name() const { return m_name; }
    QString description() const { return m_description; }

    // Feeds `pcm` (16 kHz mono s16le) at real pace, then silence; `loop` repeats it.
    void play(const QByteArray& pcm, bool loop = false);
    // Feeds silence.
    void stopPlaying();
    // Feeds `times` the real pace (1: real time): the server reads a pipe
    // source as fast as it is written, so a long recording takes less time.
    void setPace(int times);
    // Off: nothing at all is written between plays (the source then delivers nothing).
    void setSilenceBetweenPlays(bool on);
    // When the first bytes of the last play() went into the pipe (none yet: epoch).
    std::chrono::steady_clock::time_point playStartedAt();
    // How many bytes of the last play() were in the pipe at `when`.
    qsizetype playedBy(std::chrono::steady_clock::time_point when);
    // Loads again after unload() (same name).
    bool load();
    void unload();
    // Stops the server from reading this source (it then delivers nothing).
    void suspend(bool on);

    // The writer thread's name (what /proc shows as its comm).
    static constexpr const char* kWriterThreadName = "test-mic";

    static bool serverAvailable();
    // Runs pactl; the trimmed standard output, or none on failure.
    static std::optional<QString> pactl(const QStringList& args);
    // A sine of `amplitude` (0..1) at `hz`, `ms` long, as 16 kHz mono s16le.
    static QByteArray sine(double hz, double amplitude, int ms);
    // Samples counting up from 1 (wrapping at 30,000), so order and gaps can be checked.
    static QByteArray ramp(int samples);

private:
    void writerLoop();

    QTemporaryDir m_dir;
    QString m_name;
    QString m_description;
    QString m_fifo;
    int m_module = -1;
    int m_fd = -1;
    std::mutex m_mutex;
    QByteArray m_pcm;
    qsizetype m_pos = 0;
    std::chrono::steady_clock::time_point m_playStartedAt;
    // Each write of the last play(): when it was done, and the bytes played by then.
    std::vector<std::pair<std::chrono::steady_clock::time_point, qsizetype>> m_played;
    bool m_loop = false;
    int m_pace = 1;
    bool m_silence = true;
    std::atomic<bool> m_stop{false};
    std::thread m_writer;
};
