/*
 * Maps the library once under call_once; a failed load stays null, so every later lookup returns
 * null.
 */
#include "platform/SystemLibrary.h"

#include <dlfcn.h>

void* SystemLibrary::handle()
{
    std::call_once(m_once, [this] { m_handle = ::dlopen(m_soname, RTLD_NOW | RTLD_LOCAL); });
    return m_handle;
}

void* SystemLibrary::symbol(const char* name)
{
    void* library = handle();
    return library ? ::dlsym(library, name) : nullptr;
}
