#include "Helpers/Base/SerialFileWriter.h"

#include "Helpers/Base/AppDataFolder.h"

#include <QFileInfo>

#include <set>
#include <utility>

namespace {
std::mutex& registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::set<SerialFileWriter*>& registry()
{
    static std::set<SerialFileWriter*> writers;
    return writers;
}
} // namespace

bool SerialFileWriter::saveAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    // Checked at every save: a folder refused now is never written into.
    const AppDataFolder::Access access = AppDataFolder::ensure(QFileInfo(path).absolutePath());
    if (!access.usable()) {
        if (error)
            *error = QStringLiteral("its folder ") + access.problem;
        return false;
    }
    return AppDataFolder::writeAtomically(path, bytes, error);
}

SerialFileWriter::SerialFileWriter(QString path, FailureHandler onFailure, Save save)
    : m_path(std::move(path))
    , m_onFailure(std::move(onFailure))
    , m_save(save ? std::move(save) : Save(saveAtomically))
    , m_thread([this] { run(); })
{
    std::lock_guard lock(registryMutex());
    registry().insert(this);
}

SerialFileWriter::~SerialFileWriter()
{
    {
        std::lock_guard lock(registryMutex());
        registry().erase(this);
    }
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void SerialFileWriter::write(QByteArray bytes)
{
    write(Content([bytes = std::move(bytes)] { return bytes; }));
}

void SerialFileWriter::write(Content content)
{
    Content replaced;
    {
        std::lock_guard lock(m_mutex);
        replaced = std::exchange(m_waiting, std::move(content));
    }
    m_wake.notify_all();
    // `replaced` (and what it holds) goes here, outside the lock.
}

void SerialFileWriter::flush()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return !m_waiting && !m_saving; });
}

void SerialFileWriter::flushAll()
{
    std::lock_guard lock(registryMutex());
    for (SerialFileWriter* writer : registry())
        writer->flush();
}

void SerialFileWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_waiting || m_stopping; });
        if (!m_waiting)
            return; // stopping with nothing left to save
        Content content = std::exchange(m_waiting, nullptr);
        m_saving = true;
        lock.unlock();
        const QByteArray bytes = content();
        content = nullptr; // lets go of the caller's data before the disk is touched
        QString error;
        const bool saved = m_save(m_path, bytes, &error);
        if (!saved && m_onFailure)
            m_onFailure(error);
        lock.lock();
        m_saving = false;
        if (!m_waiting)
            m_idle.notify_all();
    }
}
