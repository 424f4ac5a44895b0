#pragma once
// "Call back only while I live": an owner holds one token and hands its
// guards to work that may outlast it (queued calls, timers, callbacks from
// other threads). A wrapped callable does nothing once the token has ended,
// that is once end() ran or the owner (and so the token) went.
//
// Ending does not wait for a call already running on another thread: an
// owner whose callbacks run off its own thread ends those threads before it
// goes (or ends the token first and joins them), as it would without this.

#include <memory>
#include <utility>

class LivenessToken {
public:
    LivenessToken() = default;
    LivenessToken(const LivenessToken&) = delete;
    LivenessToken& operator=(const LivenessToken&) = delete;

    // `f` with the same arguments, run only while the token lasts.
    template <typename F>
    auto guard(F f) const
    {
        return [alive = watch(), f = std::move(f)](auto&&... args) mutable {
            if (alive.lock())
                f(std::forward<decltype(args)>(args)...);
        };
    }

    // For parts that check by themselves: expires when the token ends.
    std::weak_ptr<const void> watch() const { return m_alive; }

    bool alive() const { return m_alive != nullptr; }
    // Stops every guard handed out so far and every one handed out later.
    void end() { m_alive.reset(); }

private:
    std::shared_ptr<const void> m_alive = std::make_shared<char>();
};
