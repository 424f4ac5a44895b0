#pragma once
// A system library mapped by its first use instead of at program start: the
// program keeps its own definitions of the functions it calls (each forwards
// to the library's), and the library, with everything it brings, is loaded
// once by the name (soname) the program would have been linked against, from
// the folders the dynamic loader searches, and kept for the rest of the
// process. The first call pays for the mapping, on its own thread.

#include <mutex>

class SystemLibrary {
public:
    explicit SystemLibrary(const char* soname)
        : m_soname(soname)
    {
    }

    // The library's function `name`; null when the library or the function is missing.
    template<typename Function>
    Function function(const char* name)
    {
        return reinterpret_cast<Function>(symbol(name));
    }
    // The library's handle, mapping it on the first call; null when it cannot be loaded.
    void* handle();

private:
    void* symbol(const char* name);

    const char* const m_soname;
    std::once_flag m_once;
    void* m_handle = nullptr;
};
