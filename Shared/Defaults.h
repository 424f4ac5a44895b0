#pragma once
// A preferences domain: typed values in a JSON settings file shared by both
// programs, with registered defaults as an in-memory overlay that is never
// written to the file. Safe to use from any thread.

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class Defaults {
public:
    using LogHandler = std::function<void(const QString&)>;

    // `filePath` is the domain's settings file; its folder is created when missing.
    explicit Defaults(const QString& filePath);
    ~Defaults();
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    QString filePath() const { return m_path; }

    void registerDefaults(const QVariantMap& values);

    // The stored value, else the registered one, else an invalid QVariant.
    QVariant object(const QString& key) const;
    // The registered value alone (invalid when none is registered).
    QVariant registeredValue(const QString& key) const;
    // True only for values stored in the file (registered ones don't count).
    bool hasStoredValue(const QString& key) const;

    // Typed reads. Each takes only its own kind of value: text; whole numbers
    // (a whole double counts, one beyond 64 bits clamps); Booleans; numbers. A
    // stored value of another kind reads as the registered value (when that is
    // of the kind) or as absent, and is reported through the log handler once
    // per stored value. The optional forms give nothing when absent.
    std::optional<QString> textValue(const QString& key) const;
    std::optional<qint64> integerValue(const QString& key) const;
    std::optional<bool> booleanValue(const QString& key) const;
    std::optional<double> numberValue(const QString& key) const;
    // The same with the usual absent values: null QString, 0, false, 0.0.
    QString string(const QString& key) const;
    qint64 integer(const QString& key) const;
    bool boolean(const QString& key) const;
    double doubleValue(const QString& key) const;

    void set(const QString& key, const QVariant& value);
    void remove(const QString& key);
    // Writes pending changes to disk now and picks up the other program's.
    bool synchronize();

    // Where the store reports moved-aside files and write failures.
    static void setLogHandler(LogHandler handler);

    // Moves an unreadable settings file aside as "<name>.corrupt-<stamp>".
    // Returns the new path, or an empty string when the file was fine or absent.
    static QString quarantineIfCorrupt(const QString& filePath);

private:
    enum class Kind { text, integer, boolean, number };
    // The stored value, else the registered one, converted to `kind`; reports a stored misfit.
    std::optional<QVariant> typed(const QString& key, Kind kind) const;
    void refreshIfChangedLocked() const;
    void ensureFileLocked();

    QString m_path;
    mutable QMutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_registered;
    mutable QDateTime m_seenModified;
    mutable qint64 m_seenSize = -1;
    mutable QHash<QString, QString> m_reportedMisfits; // key -> the stored value last reported
};
