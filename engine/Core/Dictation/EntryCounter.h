#pragma once
// Counts the calls into an object from outside it: what the object calls on
// itself while it is being called is part of the same entry. Main thread.

#include <QtGlobal>

class EntryCounter {
public:
    class Scope {
    public:
        explicit Scope(EntryCounter& counter) : m_counter(counter)
        {
            if (m_counter.m_depth++ == 0)
                ++m_counter.m_entries;
        }
        ~Scope() { --m_counter.m_depth; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        EntryCounter& m_counter;
    };

    quint64 entries() const { return m_entries; }

private:
    quint64 m_entries = 0;
    int m_depth = 0;
};
