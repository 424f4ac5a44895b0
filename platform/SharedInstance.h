#pragma once
// What stands behind a facility's shared(): the built-in instance unless
// another (a test's double, the running program's own) has been installed
// with setShared(); setShared(nullptr) goes back to the built-in one. The
// swap is atomic: worker threads may ask while the main thread installs.

#include <atomic>

template<class Interface>
class SharedInstance {
public:
    // The installed instance; none when the built-in one serves.
    Interface* installed() const { return m_installed.load(); }
    Interface& get(Interface& builtIn) const
    {
        Interface* current = installed();
        return current ? *current : builtIn;
    }
    void set(Interface* instance) { m_installed.store(instance); }

private:
    std::atomic<Interface*> m_installed{nullptr};
};
