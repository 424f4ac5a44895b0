#pragma once
// One module of this program's own (LoadableModule), mapped by the first call
// that needs it, on that call's thread, and kept with its entry for the rest
// of the process. The module exports `const Entry* <symbol>()`; `Entry`
// starts with `int version`, and a module whose version differs from this
// build's is refused (a file left over from another build). A module that
// cannot be used stays so for the process: every call gets its error.

#include "platform/LoadableModule.h"

#include <QString>

#include <mutex>

template<class Entry>
class OnDemandModule {
public:
    struct Identity {
        const char* fileName; // in the program's bundle (LoadableModule::defaultPath)
        const char* symbol;
        int version;
        const char* what; // names the module in errors: "The keyring module"
    };

    // `path`: where the module is; empty for its place in this program's bundle.
    explicit OnDemandModule(Identity identity, QString path = {})
        : m_identity(identity)
        , m_path(std::move(path))
    {
    }

    // The module's entry, mapping the module on the first call; null when it
    // cannot be used (error() says why).
    const Entry* entry()
    {
        std::call_once(m_once, [this] { load(); });
        return m_entry;
    }
    // Once entry() was asked: what stands in the way, naming the file; empty when usable.
    QString error() const { return m_error; }

private:
    void load()
    {
        const QString what = QString::fromLatin1(m_identity.what);
        const QString path = m_path.isEmpty() ? LoadableModule::defaultPath(m_identity.fileName) : m_path;
        LoadableModule::Opened opened = LoadableModule::open(path, m_identity.symbol, what);
        using EntryFunction = const Entry* (*)();
        const auto entryFunction = reinterpret_cast<EntryFunction>(opened.symbol);
        const Entry* entry = entryFunction ? entryFunction() : nullptr;
        if (entryFunction && (!entry || entry->version != m_identity.version)) {
            LoadableModule::refuse(opened, what);
            entry = nullptr;
        }
        m_entry = entry;
        m_error = opened.error;
    }

    const Identity m_identity;
    const QString m_path;
    std::once_flag m_once;
    const Entry* m_entry = nullptr;
    QString m_error;
};
