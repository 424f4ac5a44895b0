#pragma once
// The pointer's place and whether a compositing manager runs, asked of the X
// server ahead of need on a private XCB connection and read later without
// waiting: whoever places a floating window on the main thread gets the newest
// answer in, and the next question is already on its way. Only when no recent
// answer is in (the first look, or a long quiet) does a look wait for the server.
// Not thread-safe: its owner serialises the calls.

#include <QPoint>

#include <cstdint>
#include <optional>

struct xcb_connection_t;

class X11AnswersAhead {
public:
    // An answer asked longer ago than this is not used without a fresh one.
    static constexpr std::int64_t kFreshMs = 2500;

    X11AnswersAhead() = default;
    ~X11AnswersAhead();
    X11AnswersAhead(const X11AnswersAhead&) = delete;
    X11AnswersAhead& operator=(const X11AnswersAhead&) = delete;

    // Collects the answers that are in and sends the questions not yet asked.
    // `nowMs` is on a monotonic clock.
    void askAhead(std::int64_t nowMs);
    // The pointer in root-window pixels; none without a display.
    std::optional<QPoint> pointer(std::int64_t nowMs);
    // Someone owns _NET_WM_CM_S<screen>; false without a display.
    bool compositing(std::int64_t nowMs);

private:
    template <typename T>
    struct Answer {
        std::optional<T> value;
        std::int64_t askedAtMs = 0;
        unsigned pending = 0; // sequence of the question on its way, 0 for none
        std::int64_t pendingAskedAtMs = 0;
    };

    bool connect();
    void collect();
    void send(std::int64_t nowMs);
    void waitForPointer(std::int64_t nowMs);
    void waitForCompositor(std::int64_t nowMs);
    template <typename T>
    static bool fresh(const Answer<T>& answer, std::int64_t nowMs)
    {
        return answer.value && nowMs - answer.askedAtMs <= kFreshMs;
    }

    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_root = 0;
    std::uint32_t m_compositorSelection = 0;
    Answer<QPoint> m_pointer;
    Answer<bool> m_compositor;
};
