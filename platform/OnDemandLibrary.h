#pragma once
// A system library mapped on first use instead of at start: the process starts
// without its mapping, relocations and dependencies, and the thread that first
// needs it pays for loading it. The library is found the way the dynamic linker
// finds a linked one (by its soname), stays mapped until the process ends, and
// a library that cannot be loaded is reported once, with the loader's reason.

#include <initializer_list>
#include <mutex>

class OnDemandLibrary {
public:
    explicit constexpr OnDemandLibrary(const char* soname) : m_soname(soname) {}

    // The address of `name` in the library (loading it if needed); null when the
    // library or the symbol is missing.
    void* symbol(const char* name);
    // Whether the library and every one of `names` can be had (loading it if needed).
    bool hasAll(std::initializer_list<const char*> names);
    // Whether the library is mapped into the process right now (by any route).
    bool isMapped() const;
    const char* soname() const { return m_soname; }

private:
    const char* m_soname;
    std::once_flag m_once;
    void* m_handle = nullptr;
};

// The symbol `name` of `library` as a function pointer of the declared type of `name`.
#define ORVANE_ON_DEMAND(library, name) reinterpret_cast<decltype(&::name)>((library).symbol(#name))
