#pragma once
// A program that reads the PRIMARY selection the moment its owner changes
// (XFixes' owner notice), as clipboard managers keeping a history of the
// mouse selection do. Runs on a connection and thread of its own, so the
// test's main loop may answer for the selection meanwhile.

#include <QMutex>
#include <QString>
#include <QStringList>
#include <atomic>
#include <thread>

typedef struct _XDisplay Display;

class PrimaryReader {
public:
    PrimaryReader();
    ~PrimaryReader();
    PrimaryReader(const PrimaryReader&) = delete;
    PrimaryReader& operator=(const PrimaryReader&) = delete;

    // Watching: the display has XFixes and the notices are asked for.
    bool isReady() const { return m_ready; }
    // Every text read so far, oldest first.
    QStringList texts() const;

private:
    void run();

    Display* m_display = nullptr;
    unsigned long m_window = 0;
    int m_fixesEvent = 0;
    bool m_ready = false;
    std::atomic<bool> m_stop{false};
    mutable QMutex m_mutex;
    QStringList m_texts;
    std::thread m_thread;
};
