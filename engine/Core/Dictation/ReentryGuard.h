#pragma once
// Counts the calls into an object from outside it: what the object calls on
// itself while it is being called (a re-entry) is part of the same call. Main thread.

#include <QtGlobal>

class ReentryGuard {
public:
    class Scope {
    public:
        explicit Scope(ReentryGuard& counter) : m_counter(counter)
        {
            if (m_counter.m_depth++ == 0)
                ++m_counter.m_outsideCalls;
        }
        ~Scope() { --m_counter.m_depth; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ReentryGuard& m_counter;
    };

    quint64 outsideCalls() const { return m_outsideCalls; }

private:
    quint64 m_outsideCalls = 0;
    int m_depth = 0;
};
