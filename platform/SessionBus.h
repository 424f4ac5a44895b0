#pragma once
// Session-bus plumbing shared by both programs: single-instance names and the
// cross-program notices (signals on path /com/orvane; a notice named
// "com.orvane.someName" travels as interface "com.orvane", member "someName",
// arguments (s object, a{sv} userInfo)).

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QDBusMessage>
#include <optional>

struct BusNameClaim {
    bool claimed = false;
    std::optional<uint> ownerPid; // the current owner when someone else holds it
    QString error;                // set when the bus itself could not be asked
};

namespace SessionBus {
inline constexpr const char* noticePath = "/com/orvane";

bool isConnected();
// Claims `name` for this process without queueing: exactly one of two racing
// claimants wins. The name is held until the process ends or releaseName().
BusNameClaim claimName(const QString& name);
void releaseName(const QString& name);
std::optional<uint> ownerPid(const QString& name);
bool hasOwner(const QString& name);
// The unique connection name (":1.42") that holds `name` now; none when nobody does.
std::optional<QString> ownerOf(const QString& name);

// Splits "com.orvane.x" into ("com.orvane", "x"); false when it has no dot.
bool splitNoticeName(const QString& name, QString* interface, QString* member);
// Integers travel as int32 so both programs read them alike.
QVariantMap normaliseUserInfo(const QVariantMap& userInfo);

// Posts a notice to every listener on the session bus.
bool postNotice(const QString& name, const QString& object = QString(), const QVariantMap& userInfo = {});
// Returns once everything posted so far has left this process (a round trip
// to the bus), for a notice that must get out before the program ends.
bool flush();
} // namespace SessionBus

// Delivers the notices of the names it observes, on the thread it lives on.
class NoticeObserver : public QObject {
    Q_OBJECT
public:
    explicit NoticeObserver(QObject* parent = nullptr);
    ~NoticeObserver() override;

    bool observe(const QString& name);
    // Several names, confirmed in force by one round trip for all of them;
    // returns the names that could not be observed.
    QStringList observe(const QStringList& names);
    void removeAll();
    QStringList observedNames() const { return m_names; }
    // From now on only notices sent by the connection that holds `busName` at
    // their arrival are delivered; the others are reported as rejected.
    void acceptOnlyFrom(const QString& busName);
    // Besides, the sending connection's process must run one of `executables`
    // (its /proc/<pid>/exe, links resolved): whoever takes a name once its
    // owner quit is still not that program. Looked up once per connection.
    void requireSenderExecutable(const QStringList& executables);
    // Stops `observer` (if any) delivering to `receiver` and lets it go; it is deleted later.
    static void release(NoticeObserver*& observer, QObject* receiver);

signals:
    void noticeReceived(const QString& name, const QString& object, const QVariantMap& userInfo);
    // `sender` is the unique connection name the notice came from.
    void noticeRejected(const QString& name, const QString& sender);
    // The program that held the name given to acceptOnlyFrom() let it go
    // (it quit, crashed or was killed).
    void requiredSenderLeft();
    // A notice whose arguments are not (s) or (s, a{sv}); it is dropped unread.
    void noticeMalformed(const QString& name, const QString& sender, const QString& signature);

private slots:
    void onSignal(const QDBusMessage& message);

private:
    QStringList m_names;
    QString m_requiredSender;
    // The name's owner as the bus's owner-change signals tell it, in step with
    // the notices (a call per notice would be answered out of turn).
    QString m_requiredOwner;
    QObject* m_ownerWatch = nullptr;
    QStringList m_requiredExecutables;
    // The last connection checked against them, and whether it passed.
    QString m_checkedSender;
    bool m_checkedSenderPassed = false;

    bool senderRunsRequiredExecutable(const QString& sender);
};
