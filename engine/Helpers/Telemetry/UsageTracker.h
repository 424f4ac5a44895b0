#pragma once
// Words dictated in the current calendar month, kept in the engine's defaults
// so the launcher and the popover see the stored values, and the typing time
// they saved. The month rolls over lazily on the engine's clock.

#include <QMutex>
#include <QString>

class Defaults;

class UsageTracker {
public:
    static constexpr double kSecondsPerWord = 1.1;

    // Over the engine's settings domain.
    static UsageTracker& shared();
    explicit UsageTracker(Defaults& defaults);

    void addWords(qint64 count);
    qint64 wordsThisMonth();
    QString timeSavedFormatted();

    static QString formatTimeSaved(qint64 words);

private:
    void resetIfNewMonth();
    qint64 storedWords() const;

    Defaults& m_defaults;
    const QString m_wordsKey = QStringLiteral("usageWordsThisMonth");
    const QString m_monthKey = QStringLiteral("usageCurrentMonth");
    // Reads take it too, so a read's roll-over never races an addition.
    QMutex m_lock;
};
