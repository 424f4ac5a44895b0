#pragma once
// Writes recordings into files already made under their names, on a thread of
// its own (started with the first recording), one after another in the order
// handed over. A long recording (17 MB at the longest) reaches the disk beside
// the transcription and the paste, never in front of them.

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class RecordingWriter {
public:
    // Writes all of `bytes` to `fd`: 0 or the errno.
    using Write = std::function<int(int fd, const QByteArray& bytes)>;
    // Runs on the writer's thread once the file is closed: 0 when written
    // whole, else the errno.
    using Finished = std::function<void(int error)>;

    static int writeAll(int fd, const QByteArray& bytes);

    // `write` empty: writeAll.
    explicit RecordingWriter(Write write = {});
    // Writes what was handed over.
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Takes `fd` and closes it once written.
    void write(int fd, QByteArray bytes, Finished finished);
    // Returns once everything handed over so far is written (or failed).
    void flush();
    // Flushes every writer alive: the engine calls it before it exits.
    static void flushAll();

private:
    struct Job {
        int fd;
        QByteArray bytes;
        Finished finished;
    };
    void run();

    const Write m_write;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    bool m_writing = false;
    bool m_stopping = false;
    std::thread m_thread;
};
