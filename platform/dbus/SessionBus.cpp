#include "platform/SessionBus.h"
#include "Shared/PeerText.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QFileInfo>

namespace {
constexpr int kObserveConfirmTimeoutMs = 5000;
}

namespace SessionBus {

bool isConnected()
{
    return QDBusConnection::sessionBus().isConnected();
}

BusNameClaim claimName(const QString& name)
{
    BusNameClaim result;
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        result.error = PeerText::clean(bus.lastError().message());
        if (result.error.isEmpty())
            result.error = QStringLiteral("no session bus");
        return result;
    }
    // DoNotQueue + no replacement: the bus daemon settles the race atomically.
    const bool ok = bus.registerService(name);
    if (ok) {
        result.claimed = true;
        return result;
    }
    result.ownerPid = ownerPid(name);
    if (!result.ownerPid)
        result.error = PeerText::clean(bus.lastError().message());
    return result;
}

void releaseName(const QString& name)
{
    QDBusConnection::sessionBus().unregisterService(name);
}

std::optional<uint> ownerPid(const QString& name)
{
    auto* iface = QDBusConnection::sessionBus().interface();
    if (!iface)
        return std::nullopt;
    QDBusReply<uint> pid = iface->servicePid(name);
    if (!pid.isValid())
        return std::nullopt;
    return pid.value();
}

bool hasOwner(const QString& name)
{
    auto* iface = QDBusConnection::sessionBus().interface();
    if (!iface)
        return false;
    QDBusReply<bool> reply = iface->isServiceRegistered(name);
    return reply.isValid() && reply.value();
}

std::optional<QString> ownerOf(const QString& name)
{
    auto* iface = QDBusConnection::sessionBus().interface();
    if (!iface)
        return std::nullopt;
    QDBusReply<QString> owner = iface->serviceOwner(name);
    if (!owner.isValid() || owner.value().isEmpty())
        return std::nullopt;
    return owner.value();
}

bool splitNoticeName(const QString& name, QString* interface, QString* member)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return false;
    *interface = name.left(dot);
    *member = name.mid(dot + 1);
    return true;
}

QVariantMap normaliseUserInfo(const QVariantMap& userInfo)
{
    QVariantMap out;
    for (auto it = userInfo.cbegin(); it != userInfo.cend(); ++it) {
        const QVariant& v = it.value();
        switch (v.typeId()) {
        case QMetaType::Short: case QMetaType::UShort: case QMetaType::Int: case QMetaType::UInt:
        case QMetaType::Long: case QMetaType::ULong: case QMetaType::LongLong: case QMetaType::ULongLong:
            out.insert(it.key(), QVariant::fromValue<int>(static_cast<int>(v.toLongLong())));
            break;
        default:
            out.insert(it.key(), v);
        }
    }
    return out;
}

bool postNotice(const QString& name, const QString& object, const QVariantMap& userInfo)
{
    QString interface, member;
    if (!splitNoticeName(name, &interface, &member))
        return false;
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(noticePath), interface, member);
    signal << object << normaliseUserInfo(userInfo);
    return QDBusConnection::sessionBus().send(signal);
}

bool flush()
{
    // Messages leave a connection in order: the reply to a call sent after them means they went.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")),
        QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace SessionBus

NoticeObserver::NoticeObserver(QObject* parent)
    : QObject(parent)
{
}

NoticeObserver::~NoticeObserver()
{
    removeAll();
}

namespace {
// A match rule goes out without waiting for the bus; a message sent right
// after could pass it. The bus answers in order, so a reply to a call sent
// after the rule means the rule is in force.
bool rulesInForce(QDBusConnection& bus)
{
    const QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                             QStringLiteral("/org/freedesktop/DBus"),
                                                             QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    return bus.call(ping, QDBus::Block, kObserveConfirmTimeoutMs).type() == QDBusMessage::ReplyMessage;
}
} // namespace

bool NoticeObserver::observe(const QString& name)
{
    return observe(QStringList{name}).isEmpty();
}

QStringList NoticeObserver::observe(const QStringList& names)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QStringList failed;
    QStringList added;
    for (const QString& name : names) {
        QString interface, member;
        if (!SessionBus::splitNoticeName(name, &interface, &member)
            || !bus.connect(QString(), QString::fromLatin1(SessionBus::noticePath), interface, member, this,
                            SLOT(onSignal(QDBusMessage)))) {
            failed.append(name);
            continue;
        }
        m_names.append(name);
        added.append(name);
    }
    // The bus handles one connection's messages in order: one answer confirms every rule sent before it.
    if (!added.isEmpty() && !rulesInForce(bus))
        failed.append(added);
    return failed;
}

void NoticeObserver::acceptOnlyFrom(const QString& busName)
{
    delete m_ownerWatch;
    m_ownerWatch = nullptr;
    m_requiredSender = busName;
    m_requiredOwner.clear();
    if (busName.startsWith(QLatin1Char(':'))) {
        m_requiredOwner = busName; // a unique name is its own owner
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    auto* watch = new QDBusServiceWatcher(busName, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watch, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString& oldOwner, const QString& newOwner) {
                m_requiredOwner = newOwner;
                if (!oldOwner.isEmpty())
                    emit requiredSenderLeft();
            });
    m_ownerWatch = watch;
    // A change after the look-up below arrives as a signal and wins.
    rulesInForce(bus);
    m_requiredOwner = SessionBus::ownerOf(busName).value_or(QString());
}

void NoticeObserver::requireSenderExecutable(const QStringList& executables)
{
    m_requiredExecutables.clear();
    for (const QString& path : executables) {
        const QString resolved = QFileInfo(path).canonicalFilePath();
        if (!resolved.isEmpty())
            m_requiredExecutables.append(resolved);
    }
    // Nothing installed to compare with: nobody passes.
    if (m_requiredExecutables.isEmpty())
        m_requiredExecutables.append(QStringLiteral("/nonexistent"));
    m_checkedSender.clear();
}

bool NoticeObserver::senderRunsRequiredExecutable(const QString& sender)
{
    if (sender != m_checkedSender) {
        m_checkedSender = sender;
        const std::optional<uint> pid = SessionBus::ownerPid(sender);
        const QString exe = pid ? QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(*pid)) : QString();
        m_checkedSenderPassed = !exe.isEmpty() && m_requiredExecutables.contains(exe);
    }
    return m_checkedSenderPassed;
}

void NoticeObserver::removeAll()
{
    for (const QString& name : std::as_const(m_names)) {
        QString interface, member;
        if (SessionBus::splitNoticeName(name, &interface, &member))
            QDBusConnection::sessionBus().disconnect(QString(), QString::fromLatin1(SessionBus::noticePath), interface,
                                                     member, this, SLOT(onSignal(QDBusMessage)));
    }
    m_names.clear();
}

void NoticeObserver::onSignal(const QDBusMessage& message)
{
    const QString name = message.interface() + QLatin1Char('.') + message.member();
    if (!m_requiredSender.isEmpty()) {
        if (m_requiredOwner.isEmpty() || m_requiredOwner != message.service()) {
            emit noticeRejected(name, message.service());
            return;
        }
    }
    if (!m_requiredExecutables.isEmpty() && !senderRunsRequiredExecutable(message.service())) {
        emit noticeRejected(name, message.service());
        return;
    }
    // Read only what has the notice's shape: demarshalling another one as
    // a{sv} is not checked by Qt and crashes.
    const QString signature = message.signature();
    if (!signature.isEmpty() && signature != QLatin1String("s") && signature != QLatin1String("sa{sv}")) {
        emit noticeMalformed(name, message.service(), signature);
        return;
    }
    const QList<QVariant> args = message.arguments();
    const QString object = args.value(0).toString();
    QVariantMap info;
    if (args.size() > 1) {
        const QVariant raw = args.at(1);
        if (raw.canConvert<QDBusArgument>())
            raw.value<QDBusArgument>() >> info;
        else
            info = raw.toMap();
    }
    // Nested variants arrive wrapped; unwrap one level.
    for (auto it = info.begin(); it != info.end(); ++it) {
        if (it.value().canConvert<QDBusVariant>() && it.value().userType() == qMetaTypeId<QDBusVariant>())
            it.value() = it.value().value<QDBusVariant>().variant();
    }
    emit noticeReceived(name, object, info);
}

void NoticeObserver::release(NoticeObserver*& observer, QObject* receiver)
{
    if (!observer)
        return;
    observer->removeAll();
    observer->disconnect(receiver);
    observer->deleteLater();
    observer = nullptr;
}
