#include "support/PulseTestSource.h"

#include <pthread.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QtMath>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kChunkBytes = 3200; // 0.1 s at 16 kHz mono s16le
std::atomic<int> g_counter{0};
} // namespace

PulseTestSource::PulseTestSource(const QString& description)
    : m_description(description)
{
    m_name = QStringLiteral("orvane_test_%1_%2").arg(QCoreApplication::applicationPid()).arg(g_counter++);
    m_fifo = m_dir.path() + QStringLiteral("/mic.fifo");
    load();
    m_writer = std::thread([this] { writerLoop(); });
}

PulseTestSource::~PulseTestSource()
{
    m_stop = true;
    if (m_writer.joinable())
        m_writer.join();
    unload();
}

bool PulseTestSource::serverAvailable()
{
    return pactl({QStringLiteral("info")}).has_value();
}

std::optional<QString> PulseTestSource::pactl(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool PulseTestSource::load()
{
    if (m_module >= 0)
        return true;
    // The module makes a fresh FIFO each time: data left in an old one would leak into the next recording.
    ::unlink(QFile::encodeName(m_fifo).constData());
    const auto id = pactl({QStringLiteral("load-module"), QStringLiteral("module-pipe-source"),
                           QStringLiteral("source_name=") + m_name, QStringLiteral("file=") + m_fifo,
                           QStringLiteral("format=s16le"), QStringLiteral("rate=16000"), QStringLiteral("channels=1"),
                           QStringLiteral("source_properties='device.description=\"%1\"'").arg(m_description)});
    if (!id)
        return false;
    m_module = id->toInt();
    std::lock_guard lock(m_mutex);
    m_fd = ::open(QFile::encodeName(m_fifo).constData(), O_WRONLY | O_NONBLOCK);
    return m_fd >= 0;
}

void PulseTestSource::unload()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    if (m_module >= 0)
        pactl({QStringLiteral("unload-module"), QString::number(m_module)});
    m_module = -1;
}

void PulseTestSource::suspend(bool on)
{
    pactl({QStringLiteral("suspend-source"), m_name, on ? QStringLiteral("1") : QStringLiteral("0")});
}

void PulseTestSource::play(const QByteArray& pcm, bool loop)
{
    std::lock_guard lock(m_mutex);
    m_pcm = pcm;
    m_pos = 0;
    m_played.clear();
    m_loop = loop;
}

void PulseTestSource::setSilenceBetweenPlays(bool on)
{
    std::lock_guard lock(m_mutex);
    m_silence = on;
}

void PulseTestSource::setPace(int times)
{
    std::lock_guard lock(m_mutex);
    m_pace = std::max(1, times);
}

void PulseTestSource::stopPlaying()
{
    play(QByteArray());
}

std::chrono::steady_clock::time_point PulseTestSource::playStartedAt()
{
    std::lock_guard lock(m_mutex);
    return m_playStartedAt;
}

qsizetype PulseTestSource::playedBy(std::chrono::steady_clock::time_point when)
{
    std::lock_guard lock(m_mutex);
    qsizetype played = 0;
    for (const auto& [at, bytes] : m_played)
        if (at <= when)
            played = bytes;
    return played;
}

QByteArray PulseTestSource::sine(double hz, double amplitude, int ms)
{
    const int samples = 16 * ms;
    QByteArray out(samples * 2, Qt::Uninitialized);
    auto* data = reinterpret_cast<qint16*>(out.data());
    for (int i = 0; i < samples; ++i)
        data[i] = qint16(qRound(amplitude * 32767.0 * qSin(2.0 * M_PI * hz * i / 16000.0)));
    return out;
}

QByteArray PulseTestSource::ramp(int samples)
{
    QByteArray out(samples * 2, Qt::Uninitialized);
    auto* d = reinterpret_cast<qint16*>(out.data());
    for (int i = 0; i < samples; ++i)
        d[i] = qint16(1 + i % 30000);
    return out;
}

void PulseTestSource::writerLoop()
{
    // Named, so that measurements can leave the microphone's own work out.
    pthread_setname_np(pthread_self(), kWriterThreadName);
    using clock = std::chrono::steady_clock;
    auto next = clock::now();
    while (!m_stop) {
        next += std::chrono::milliseconds(100);
        {
            std::lock_guard lock(m_mutex);
            const qsizetype chunkBytes = kChunkBytes * m_pace;
            const QByteArray silence(chunkBytes, '\0');
            QByteArray chunk;
            if (m_pos < m_pcm.size()) {
                if (m_pos == 0)
                    m_playStartedAt = clock::now();
                chunk = m_pcm.mid(m_pos, chunkBytes);
                if (m_silence) // keep the pace: a short last piece is filled up
                    chunk.append(silence.left(chunkBytes - chunk.size()));
                m_pos += chunkBytes;
                if (m_pos >= m_pcm.size() && m_loop)
                    m_pos = 0;
            } else if (m_silence) {
                chunk = silence;
            }
            const qsizetype fromPlay = std::min(m_pos, m_pcm.size()); // before a loop wraps: whole
            if (m_fd >= 0 && !chunk.isEmpty())
                (void)!::write(m_fd, chunk.constData(), chunk.size());
            if (!m_pcm.isEmpty() && !m_loop)
                m_played.emplace_back(clock::now(), fromPlay);
        }
        std::this_thread::sleep_until(next);
    }
}
