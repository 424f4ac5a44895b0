#pragma once
// Tells when the sound server's socket appears, so that a process started
// before its server, or one whose server went away, learns of the server's
// arrival without asking for it again and again. Runs on the connection's
// event loop: inotify on the socket's folder, or on its nearest existing
// parent until that folder exists. A server at a network address cannot be
// watched for.

#include <pulse/mainloop-api.h>

#include <QString>
#include <atomic>
#include <functional>

class SoundSocketWatch {
public:
    // `appeared` runs on the loop's thread, under its lock.
    SoundSocketWatch(pa_mainloop_api* api, std::function<void()> appeared);
    SoundSocketWatch(const SoundSocketWatch&) = delete;
    SoundSocketWatch& operator=(const SoundSocketWatch&) = delete;

    // Where the server listens, read from the environment as the client
    // library reads it; empty for a network address.
    static QString socketPath();

    // Under the loop's lock: watch from now on (once), or stop watching.
    void arm();
    void disarm();
    // Whether the server's arrival will be told.
    bool isArmed() const { return m_armed; }

private:
    static void onEvent(pa_mainloop_api* api, pa_io_event* io, int fd, pa_io_event_flags_t flags, void* self);
    void watchNearestFolder();

    pa_mainloop_api* m_api;
    std::function<void()> m_appeared;
    QString m_path;
    int m_fd = -1;
    int m_folder = -1;
    pa_io_event* m_io = nullptr;
    std::atomic<bool> m_armed{false};
};
