#pragma once
// Writes one file off the caller's thread: each write hands over the file's
// whole new content (or what makes it) and returns at once; a thread of the
// writer's own makes and saves it atomically (0600). Writes never overlap or
// reorder, and content handed over while a save runs replaces any that waits,
// so the newest content wins.

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class SerialFileWriter {
public:
    // Saves `bytes` to `path` whole or not at all; false with the reason in `error`.
    using Save = std::function<bool(const QString& path, const QByteArray& bytes, QString* error)>;
    using FailureHandler = std::function<void(const QString& error)>;
    // Makes the file's content on the writer's thread (an encode kept off the caller's).
    using Content = std::function<QByteArray()>;

    // The usual save: makes the file's folder, then writes it atomically with mode 0600;
    // nothing is written into a folder AppDataFolder refuses.
    static bool saveAtomically(const QString& path, const QByteArray& bytes, QString* error);

    // `save` empty: saveAtomically.
    explicit SerialFileWriter(QString path, FailureHandler onFailure = {}, Save save = {});
    // Waits for what was handed over.
    ~SerialFileWriter();
    SerialFileWriter(const SerialFileWriter&) = delete;
    SerialFileWriter& operator=(const SerialFileWriter&) = delete;

    QString path() const { return m_path; }
    void write(QByteArray bytes);
    // `content` runs on the writer's thread, unless a later write replaces it first.
    void write(Content content);
    // Returns once everything handed over so far is saved (or failed).
    void flush();
    // Flushes every writer alive: the engine calls it before it exits.
    static void flushAll();

private:
    void run();

    const QString m_path;
    const FailureHandler m_onFailure;
    const Save m_save;
    std::mutex m_mutex;
    std::condition_variable m_wake; // content waits, or the writer stops
    std::condition_variable m_idle; // nothing waits and no save runs
    Content m_waiting; // empty: nothing waits
    bool m_saving = false;
    bool m_stopping = false;
    std::thread m_thread;
};
