/*
 * Keeps a copy of the server's sources, sinks and default source name, filled from the first lists
 * asked at connection and then from change events. subscribe() asks for change events and sends
 * the first-list requests, whose completions each call the connection's firstListArrived();
 * onFirstList and onServerInfoFirst wrap the ordinary callbacks to add that count. Source and
 * server changes tell the source watchers only once the connection is whole, so the first lists
 * bring a single change, told by the connection. Readers go through listed() and defaultSource(),
 * which ask the connection first and return nothing while it is not ready.
 */
#include "platform/pulse/SoundDeviceList.h"

#include "platform/pulse/SoundConnection.h"

namespace {

// Maps the sample format to the number kept in Device; formats not named here give 0.
int formatValue(pa_sample_format_t format)
{
    switch (format) {
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return 1;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return 3;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE: return 4;
    default: return 0;
    }
}

} // namespace

void SoundDeviceList::sourcesChanged()
{
    // Handlers are copied out under the lock and called after it is released, so a handler may
    // watch or unwatch without a deadlock, and one removed meanwhile may still be called this
    // once.
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(m_watchMutex);
        for (const auto& [id, handler] : m_watchers)
            handlers.push_back(handler);
    }
    for (const auto& handler : handlers)
        handler();
}

void SoundDeviceList::clear()
{
    std::lock_guard lock(m_cacheMutex);
    // Empties all three, so readers never mix devices of an older connection with a new one.
    m_sources.clear();
    m_sinks.clear();
    m_defaultSourceName.clear();
}

int SoundDeviceList::subscribe(pa_context* c)
{
    // The event callback is in place before the subscription is asked.
    pa_context_set_subscribe_callback(c, onEvent, this);
    const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK
                                             | PA_SUBSCRIPTION_MASK_SERVER);
    // No operation here is waited for; each handle is released as soon as it is made.
    if (auto* op = pa_context_subscribe(c, mask, nullptr, nullptr))
        pa_operation_unref(op);
    int asked = 0;
    // Only requests that were sent count: a null operation never calls back, and counting it would
    // keep the connection from ever becoming whole. If the sink list request fails, 2 is returned.
    for (pa_operation* op : {pa_context_get_source_info_list(c, onFirstList<pa_source_info, onSourceInfo>, this),
                             pa_context_get_sink_info_list(c, onFirstList<pa_sink_info, onSinkInfo>, this),
                             pa_context_get_server_info(c, onServerInfoFirst, this)}) {
        if (op) {
            pa_operation_unref(op);
            ++asked;
        }
    }
    return asked;
}

void SoundDeviceList::onEvent(pa_context* c, pa_subscription_event_type_t t, uint32_t index, void* self)
{
    auto* d = static_cast<SoundDeviceList*>(self);
    // The event type packs the facility and the kind of change; each is masked out.
    const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const bool removed = (t & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
    pa_operation* op = nullptr;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
        // A removed source is erased and watchers told here; a new or changed one is fetched by
        // index, and onSourceInfo tells the watchers.
        if (removed) {
            {
                std::lock_guard lock(d->m_cacheMutex);
                d->m_sources.erase(index);
            }
            d->sourcesChanged();
        } else {
            op = pa_context_get_source_info_by_index(c, index, onSourceInfo, d);
        }
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
        // Sinks have no watchers, so a removal only updates the cache.
        if (removed) {
            std::lock_guard lock(d->m_cacheMutex);
            d->m_sinks.erase(index);
        } else {
            op = pa_context_get_sink_info_by_index(c, index, onSinkInfo, d);
        }
    } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        // Any server change fetches the server info again for the default source name.
        op = pa_context_get_server_info(c, onServerInfo, d);
    }
    if (op)
        pa_operation_unref(op);
}

void SoundDeviceList::onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* self)
{
    // eol marks the end of a list (or an error), with no entry to store.
    if (eol || !info)
        return;
    auto* d = static_cast<SoundDeviceList*>(self);
    {
        std::lock_guard lock(d->m_cacheMutex);
        // Keyed by server index, so a changed source replaces its old copy; a source that monitors
        // a sink is flagged.
        d->m_sources[info->index] = Device{QString::fromUtf8(info->name), QString::fromUtf8(info->description),
                                           info->monitor_of_sink != PA_INVALID_INDEX, {}, int(info->sample_spec.rate),
                                           info->sample_spec.channels, formatValue(info->sample_spec.format)};
    }
    // The first lists count once, when the connection is whole.
    if (d->m_connection.isConnected())
        d->sourcesChanged();
}

void SoundDeviceList::onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self)
{
    if (eol || !info)
        return;
    auto* d = static_cast<SoundDeviceList*>(self);
    std::lock_guard lock(d->m_cacheMutex);
    // Sinks keep their monitor source's name in place of the monitor flag.
    d->m_sinks[info->index] = Device{QString::fromUtf8(info->name), QString::fromUtf8(info->description), false,
                                     QString::fromUtf8(info->monitor_source_name), int(info->sample_spec.rate),
                                     info->sample_spec.channels, formatValue(info->sample_spec.format)};
}

// The first full list of a kind: each entry as a change would bring it, then the list counts as arrived.
template <typename Info, void (*onInfo)(pa_context*, const Info*, int, void*)>
void SoundDeviceList::onFirstList(pa_context* c, const Info* info, int eol, void* self)
{
    // onInfo's isConnected check keeps these entries from telling watchers one by one while
    // connecting.
    if (eol)
        static_cast<SoundDeviceList*>(self)->m_connection.firstListArrived();
    else
        onInfo(c, info, eol, self);
}

void SoundDeviceList::onServerInfo(pa_context*, const pa_server_info* info, void* self)
{
    if (!info)
        return;
    auto* d = static_cast<SoundDeviceList*>(self);
    {
        std::lock_guard lock(d->m_cacheMutex);
        // A null default name is stored as an empty string.
        d->m_defaultSourceName = QString::fromUtf8(info->default_source_name ? info->default_source_name : "");
    }
    if (d->m_connection.isConnected())
        d->sourcesChanged();
}

void SoundDeviceList::onServerInfoFirst(pa_context* c, const pa_server_info* info, void* self)
{
    // Server info is a single answer with no end marker, so it counts as arrived right after
    // storing, and also when info is null.
    onServerInfo(c, info, self);
    static_cast<SoundDeviceList*>(self)->m_connection.firstListArrived();
}

std::vector<SoundDeviceList::Device> SoundDeviceList::listed(const std::map<uint32_t, Device>& devices) const
{
    // ready() may start or wait for an attempt; while it is false nothing is returned, even if
    // devices are still cached.
    if (!m_connection.ready())
        return {};
    // The map passed in is one of the members guarded by m_cacheMutex, so it is read only under
    // the lock.
    std::lock_guard lock(m_cacheMutex);
    std::vector<Device> out;
    out.reserve(devices.size());
    for (const auto& [index, device] : devices)
        out.push_back(device);
    return out;
}

std::optional<SoundDeviceList::Device> SoundDeviceList::defaultSource() const
{
    if (!m_connection.ready())
        return std::nullopt;
    std::lock_guard lock(m_cacheMutex);
    // The server gives the default by name, not index, so the sources are searched by name; no
    // match gives nullopt.
    for (const auto& [index, device] : m_sources) {
        if (device.name == m_defaultSourceName)
            return device;
    }
    return std::nullopt;
}

int SoundDeviceList::watchSources(std::function<void()> changed)
{
    std::lock_guard lock(m_watchMutex);
    // Ids count up from 1 and are not reused, so unwatching an old id never removes a newer
    // watcher.
    m_watchers.emplace(++m_lastWatcher, std::move(changed));
    return m_lastWatcher;
}

void SoundDeviceList::unwatchSources(int id)
{
    std::lock_guard lock(m_watchMutex);
    // An unknown id is ignored.
    m_watchers.erase(id);
}
