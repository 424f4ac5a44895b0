#pragma once
// The History window's list: every entry of the history store (newest first)
// or only the failures that can still be retried, with Copy (and its 1.2 s
// "Copied!" confirmation), Retry and Delete. The list is read when the window
// is put on screen and follows the store from then on: a retry's text, a new
// dictation, an entry being retried (no Retry for it meanwhile).

#include "Helpers/History/HistoryEntry.h"
#include "Shared/LivenessToken.h"
#include "Shared/QueuedOnce.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <chrono>
#include <functional>
#include <memory>

class ClipboardHistory;

class HistoryViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool filterFailed READ filterFailed CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    // Ids of the rows whose Copy button shows "Copied!".
    Q_PROPERTY(QStringList copiedIds READ copiedIds NOTIFY copiedIdsChanged)

public:
    static constexpr std::chrono::milliseconds kCopiedConfirmation{1200};

    using CopyAction = std::function<void(const QString& text)>;
    using RetryAction = std::function<void(const HistoryEntry& entry)>;

    HistoryViewModel(ClipboardHistory& store, bool filterFailed, CopyAction onCopy, RetryAction onRetry,
                     QObject* parent = nullptr);
    ~HistoryViewModel() override;

    bool filterFailed() const { return m_filterFailed; }
    QString title() const;
    QList<HistoryEntry> entries() const { return m_entries; }
    QVariantList rows() const;
    QStringList copiedIds() const;

    // The window was put on screen.
    Q_INVOKABLE void reload();
    Q_INVOKABLE void copy(const QString& id);
    Q_INVOKABLE void retry(const QString& id);
    Q_INVOKABLE void remove(const QString& id);

signals:
    void rowsChanged();
    void copiedIdsChanged();

private:
    // The store changed: its list is read again once the change is done (a
    // burst of changes is read once). Confirmations of rows still there stay.
    void storeChanged();
    void refresh();

    ClipboardHistory& m_store;
    const bool m_filterFailed;
    CopyAction m_onCopy;
    RetryAction m_onRetry;
    QList<HistoryEntry> m_entries;
    // Confirmations belong to the rows of one load; a reload starts them afresh.
    QSet<QString> m_copied;
    quint64 m_generation = 0;
    bool m_loaded = false;
    QueuedOnce m_refresh;
    LivenessToken m_alive;
};
