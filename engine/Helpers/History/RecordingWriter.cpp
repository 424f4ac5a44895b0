#include "Helpers/History/RecordingWriter.h"

#include "platform/FreedMemory.h"
#include "platform/WriteAll.h"

#include <cerrno>
#include <set>
#include <unistd.h>

namespace {
std::mutex g_writersMutex;
std::set<RecordingWriter*> g_writers;
} // namespace

int RecordingWriter::writeAll(int fd, const QByteArray& bytes)
{
    return ::writeAll(fd, bytes.constData(), static_cast<size_t>(bytes.size())) ? 0 : (errno != 0 ? errno : EIO);
}

RecordingWriter::RecordingWriter(Write write)
    : m_write(write ? std::move(write) : Write(writeAll))
{
    std::lock_guard lock(g_writersMutex);
    g_writers.insert(this);
}

RecordingWriter::~RecordingWriter()
{
    {
        std::lock_guard lock(g_writersMutex);
        g_writers.erase(this);
    }
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void RecordingWriter::write(int fd, QByteArray bytes, Finished finished)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back({fd, std::move(bytes), std::move(finished)});
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_all();
}

void RecordingWriter::flush()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_jobs.empty() && !m_writing; });
}

void RecordingWriter::flushAll()
{
    std::lock_guard lock(g_writersMutex);
    for (RecordingWriter* writer : g_writers)
        writer->flush();
}

void RecordingWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_jobs.empty())
            return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_writing = true;
        lock.unlock();
        int failure = m_write(job.fd, job.bytes);
        if (::close(job.fd) != 0 && failure == 0)
            failure = errno;
        job.bytes = QByteArray(); // the recording's memory goes as soon as it is on disk
        if (job.finished)
            job.finished(failure);
        lock.lock();
        m_writing = false;
        if (m_jobs.empty()) {
            m_idle.notify_all();
            lock.unlock();
            returnFreedMemory();
            lock.lock();
        }
    }
}
