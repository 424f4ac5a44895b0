#include "platform/OnDemandLibrary.h"

#include <QtGlobal>

#include <dlfcn.h>

void* OnDemandLibrary::symbol(const char* name)
{
    std::call_once(m_once, [this] {
        m_handle = ::dlopen(m_soname, RTLD_NOW | RTLD_LOCAL);
        if (!m_handle)
            qWarning("Could not load %s: %s. Reinstall the package that provides it.", m_soname, ::dlerror());
    });
    if (!m_handle)
        return nullptr;
    void* address = ::dlsym(m_handle, name);
    if (!address)
        qWarning("%s has no %s: %s", m_soname, name, ::dlerror());
    return address;
}

bool OnDemandLibrary::hasAll(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (!symbol(name))
            return false;
    }
    return true;
}

bool OnDemandLibrary::isMapped() const
{
    // RTLD_NOLOAD only answers, it never maps.
    void* handle = ::dlopen(m_soname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle)
        ::dlclose(handle);
    return handle != nullptr;
}
