#include "UI/History/HistoryViewModel.h"

#include "Helpers/History/ClipboardHistory.h"
#include "UI/History/EntryPresentation.h"
#include "platform/Scheduler.h"

HistoryViewModel::HistoryViewModel(ClipboardHistory& store, bool filterFailed, CopyAction onCopy, RetryAction onRetry,
                                   QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_filterFailed(filterFailed)
    , m_onCopy(std::move(onCopy))
    , m_onRetry(std::move(onRetry))
    , m_refresh(this, [this] { refresh(); })
{
    connect(&m_store, &ClipboardHistory::changed, this, &HistoryViewModel::storeChanged);
}

HistoryViewModel::~HistoryViewModel() = default;

QString HistoryViewModel::title() const
{
    return m_filterFailed ? QStringLiteral("Failed Transcriptions") : QStringLiteral("History");
}

QVariantList HistoryViewModel::rows() const
{
    QVariantList rows;
    for (const HistoryEntry& e : m_entries)
        rows << entryRow(e, m_store.isRetrying(e.id));
    return rows;
}

QStringList HistoryViewModel::copiedIds() const { return QStringList(m_copied.begin(), m_copied.end()); }

void HistoryViewModel::reload()
{
    m_loaded = true;
    m_entries = m_filterFailed ? m_store.getRetryableFailed() : m_store.getAll();
    ++m_generation;
    const bool hadCopied = !m_copied.isEmpty();
    m_copied.clear();
    emit rowsChanged();
    if (hadCopied)
        emit copiedIdsChanged();
}

void HistoryViewModel::storeChanged()
{
    // Before the window was first shown there is no list to follow.
    if (m_loaded)
        m_refresh.request();
}

void HistoryViewModel::refresh()
{
    m_entries = m_filterFailed ? m_store.getRetryableFailed() : m_store.getAll();
    const qsizetype copied = m_copied.size();
    m_copied.removeIf([this](const QString& id) { return !findEntry(m_entries, id); });
    emit rowsChanged();
    if (m_copied.size() != copied)
        emit copiedIdsChanged();
}

void HistoryViewModel::copy(const QString& id)
{
    const HistoryEntry* e = findEntry(m_entries, id);
    if (!e)
        return;
    if (m_onCopy)
        m_onCopy(e->text);
    if (!m_copied.contains(id)) {
        m_copied.insert(id);
        emit copiedIdsChanged();
    }
    // Earlier copies' timers are left running: the first one due ends the confirmation.
    Scheduler::shared().schedule(kCopiedConfirmation, m_alive.guard([this, generation = m_generation, id] {
        if (generation != m_generation || !m_copied.remove(id))
            return;
        emit copiedIdsChanged();
    }));
}

void HistoryViewModel::retry(const QString& id)
{
    const HistoryEntry* e = findEntry(m_entries, id);
    if (!e || !e->audioFile || !m_onRetry || m_store.isRetrying(id))
        return;
    const HistoryEntry copy = *e;
    m_onRetry(copy);
}

void HistoryViewModel::remove(const QString& id)
{
    m_store.deleteEntry(id);
    reload();
}
