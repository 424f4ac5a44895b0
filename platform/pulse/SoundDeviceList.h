#pragma once
// What the sound server holds, kept in memory from its change events: the
// sources, the outputs and the default input, and who watches the sources.

#include "platform/SoundServer.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

class SoundConnection;

class SoundDeviceList {
public:
    using Device = SoundServer::Device;

    explicit SoundDeviceList(SoundConnection& connection) : m_connection(connection) {}

    // Loop thread: the server answered; asks the first lists and the change
    // events, and says how many lists are on their way.
    int subscribe(pa_context* c);
    void clear();
    void sourcesChanged();

    std::vector<Device> sources() const { return listed(m_sources); }
    std::vector<Device> sinks() const { return listed(m_sinks); }
    std::optional<Device> defaultSource() const;
    int watchSources(std::function<void()> changed);
    void unwatchSources(int id);

private:
    std::vector<Device> listed(const std::map<uint32_t, Device>& devices) const;
    static void onEvent(pa_context* c, pa_subscription_event_type_t t, uint32_t index, void* self);
    static void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* self);
    static void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self);
    template <typename Info, void (*onInfo)(pa_context*, const Info*, int, void*)>
    static void onFirstList(pa_context* c, const Info* info, int eol, void* self);
    static void onServerInfo(pa_context*, const pa_server_info* info, void* self);
    static void onServerInfoFirst(pa_context* c, const pa_server_info* info, void* self);

    SoundConnection& m_connection;
    mutable std::mutex m_cacheMutex;
    std::map<uint32_t, Device> m_sources;
    std::map<uint32_t, Device> m_sinks;
    QString m_defaultSourceName;

    std::mutex m_watchMutex;
    std::map<int, std::function<void()>> m_watchers;
    int m_lastWatcher = 0;
};
