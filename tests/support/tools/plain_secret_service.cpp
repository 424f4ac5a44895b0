// A Secret Service that offers only "plain" sessions (as some do), holding
// items in memory: enough of the service for one collection's items to be
// stored, found, read and deleted. Real services all accept the encrypted
// session, so this is the only way to see the client fall back.
//   plain_secret_service
// Prints "ready" once it holds org.freedesktop.secrets.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMap>

#include <cstdio>

// A secret as the service passes it: (oayays).
struct WireSecret {
    // Field order follows the (oayays) signature: the session's object path, the session
    // parameters (empty for a plain session), the secret's bytes and its content type.
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};
// Lets a WireSecret travel inside a QVariant; main registers it with qDBusRegisterMetaType so that
// the two streaming operators below are what put it on, and take it off, the bus.
Q_DECLARE_METATYPE(WireSecret)

QDBusArgument& operator<<(QDBusArgument& argument, const WireSecret& secret)
{
    // Written as one structure, in signature order; a different order would make a different D-Bus
    // type that a client could not read as a secret.
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, WireSecret& secret)
{
    // Reads the fields in the same order that operator<< writes them, so one secret comes back
    // whole.
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

namespace {

using Attributes = QMap<QString, QString>;
using Paths = QList<QDBusObjectPath>;

// Every object this service answers for lies at or below this path: main registers the handler
// with SubPath, so calls to the collection, the session, the aliases and each item all reach
// handleMessage.
const QString kRoot = QStringLiteral("/org/freedesktop/secrets");
// The single collection. Items are created below it as "<collection>/1", "<collection>/2" and so
// on.
const QString kCollection = kRoot + QStringLiteral("/collection/only");
// The only session ever handed out; every call that carries a secret or a session is checked
// against this path.
const QString kSession = kRoot + QStringLiteral("/session/plain");

// One stored secret, kept in m_items under its object path.
struct Item {
    Attributes attributes;
    QByteArray value;
    QString contentType;
};

// Arguments of a compound D-Bus type (maps, lists, structures) arrive as a QDBusArgument inside
// the QVariant and must be demarshalled with qdbus_cast; simple ones arrive as their own value.
// This handles both.
template <typename T> T argumentAs(const QVariant& value)
{
    return value.canConvert<QDBusArgument>() ? qdbus_cast<T>(value.value<QDBusArgument>()) : value.value<T>();
}

// One virtual object answers every method on every path under kRoot. It dispatches on the member
// name and the path only and never looks at the interface name.
class Service : public QDBusVirtualObject {
public:
    // Offers no introspection data, so a client has to know the interface in advance.
    QString introspect(const QString&) const override { return QString(); }

    // Every message gets exactly one answer, a reply or an error, and returning true tells Qt the
    // message was handled.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        connection.send(answer(message));
        return true;
    }

private:
    // Builds the reply from the member name. Methods that do not depend on an item are tried
    // first, then CreateItem on the collection; anything else needs the path of a stored item or
    // it fails with UnknownObject.
    QDBusMessage answer(const QDBusMessage& message)
    {
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        if (member == QLatin1String("OpenSession")) {
            // Any algorithm other than "plain" is refused with NotSupported. This refusal is what
            // drives the client from the encrypted session to its plain fallback.
            if (args.value(0).toString() != QLatin1String("plain"))
                return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"),
                                                QStringLiteral("Algorithm not supported"));
            // Plain output: an empty string in a variant, followed by the session path.
            return message.createReply({QVariant::fromValue(QDBusVariant(QString())), QVariant::fromValue(QDBusObjectPath(kSession))});
        }
        // No properties to speak of: the client's proxies load them first.
        if (member == QLatin1String("GetAll")) {
            // The path decides the answer: a stored item gets its attributes and fixed metadata;
            // kRoot gets an empty map; any other path (the collection, the session, an alias) gets
            // an unlocked collection labelled "only". GetAll never fails, even for a path that
            // does not exist.
            QVariantMap properties;
            const auto item = m_items.constFind(message.path());
            if (item != m_items.cend()) // what the client checks an item by
                properties = {{QStringLiteral("Locked"), false},
                              {QStringLiteral("Attributes"), QVariant::fromValue(item->attributes)},
                              {QStringLiteral("Label"), QString()},
                              {QStringLiteral("Created"), QVariant::fromValue<quint64>(0)},
                              {QStringLiteral("Modified"), QVariant::fromValue<quint64>(0)}};
            else if (message.path() != kRoot)
                properties = {{QStringLiteral("Locked"), false}, {QStringLiteral("Label"), QStringLiteral("only")}};
            return message.createReply({QVariant::fromValue(properties)});
        }
        if (member == QLatin1String("GetSecrets")) {
            // args(0) holds the item paths and args(1) the session. A foreign session is refused
            // before any secret is read.
            if (argumentAs<QDBusObjectPath>(args.value(1)).path() != kSession)
                return message.createErrorReply(QStringLiteral("org.freedesktop.Secret.Error.NoSession"),
                                                QStringLiteral("no such session"));
            QDBusArgument secrets;
            // The reply type a{o(oayays)} is built by hand. WireSecret is streamed through the
            // operators above.
            secrets.beginMap(QMetaType::fromType<QDBusObjectPath>(), QMetaType::fromType<WireSecret>());
            for (const QDBusObjectPath& path : argumentAs<Paths>(args.value(0))) {
                const auto found = m_items.constFind(path.path());
                // An unknown path is skipped rather than treated as an error, so asking only for
                // deleted items gives an empty map.
                if (found == m_items.cend())
                    continue;
                secrets.beginMapEntry();
                secrets << path << WireSecret{QDBusObjectPath(kSession), QByteArray(), found->value, found->contentType};
                secrets.endMapEntry();
            }
            secrets.endMap();
            return message.createReply({QVariant::fromValue(secrets)});
        }
        // The one collection (libsecret makes sure of the default one this way).
        if (member == QLatin1String("CreateCollection"))
            return message.createReply({QVariant::fromValue(QDBusObjectPath(kCollection)), QVariant::fromValue(QDBusObjectPath("/"))});
        // Whatever alias name is asked for, the answer is the one collection.
        if (member == QLatin1String("ReadAlias"))
            return message.createReply({QVariant::fromValue(QDBusObjectPath(kCollection))});
        // Matching is an AND over every wanted attribute. An empty query therefore matches every
        // item. The second list, for locked items, is always empty.
        if (member == QLatin1String("SearchItems")) {
            const Attributes wanted = argumentAs<Attributes>(args.value(0));
            Paths found;
            for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
                // contains() is needed because value() returns an empty string for a missing key:
                // a query for {"k": ""} would otherwise match an item that has no "k" at all.
                bool matches = true;
                for (auto want = wanted.cbegin(); want != wanted.cend() && matches; ++want)
                    matches = it->attributes.value(want.key()) == want.value() && it->attributes.contains(want.key());
                if (matches)
                    found << QDBusObjectPath(it.key());
            }
            return message.createReply({QVariant::fromValue(found), QVariant::fromValue(Paths())});
        }
        // libsecret may address the collection by its alias.
        if (member == QLatin1String("CreateItem")
            && (message.path() == kCollection || message.path() == kRoot + QStringLiteral("/aliases/default"))) {
            // Only the Attributes property is read from args(0); args(1) is the secret structure,
            // which is read field by field below.
            const QVariantMap properties = argumentAs<QVariantMap>(args.value(0));
            Item item;
            item.attributes = argumentAs<Attributes>(properties.value(QStringLiteral("org.freedesktop.Secret.Item.Attributes")));
            const QDBusArgument secret = args.value(1).value<QDBusArgument>();
            QDBusObjectPath session;
            QByteArray parameters;
            secret.beginStructure();
            secret >> session >> parameters >> item.value >> item.contentType;
            secret.endStructure();
            // A plain secret must name this service's session and carry no parameters; anything
            // else gets NoSession and is not stored.
            if (session.path() != kSession || !parameters.isEmpty())
                return message.createErrorReply(QStringLiteral("org.freedesktop.Secret.Error.NoSession"),
                                                QStringLiteral("no such session"));
            // The counter only ever grows, so item paths are never reused after a Delete: once
            // "<collection>/1" is deleted, the next item still becomes "<collection>/2".
            const QString path = kCollection + QLatin1Char('/') + QString::number(++m_lastItem);
            m_items.insert(path, item);
            return message.createReply({QVariant::fromValue(QDBusObjectPath(path)), QVariant::fromValue(QDBusObjectPath("/"))});
        }
        // From here on, the message's path must name a stored item.
        const auto item = m_items.find(message.path());
        if (item == m_items.end())
            return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"), message.path() + QLatin1Char(' ') + member);
        if (member == QLatin1String("GetSecret")) {
            // For the item's own GetSecret, the session is args(0), not args(1) as it is for the
            // service-wide GetSecrets.
            if (argumentAs<QDBusObjectPath>(args.value(0)).path() != kSession)
                return message.createErrorReply(QStringLiteral("org.freedesktop.Secret.Error.NoSession"),
                                                QStringLiteral("no such session"));
            QDBusArgument secret;
            secret.beginStructure();
            secret << QDBusObjectPath(kSession) << QByteArray() << item->value << item->contentType;
            secret.endStructure();
            return message.createReply({QVariant::fromValue(secret)});
        }
        if (member == QLatin1String("Delete")) {
            m_items.erase(item);
            // The path "/" in the reply means no prompt is needed.
            return message.createReply({QVariant::fromValue(QDBusObjectPath("/"))});
        }
        // Any other member on an item path, such as a property setter, is refused.
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member);
    }

    // Keyed by object path string. Being a QMap, it gives SearchItems its results in string order,
    // so "<collection>/10" comes before "<collection>/2".
    QMap<QString, Item> m_items;
    int m_lastItem = 0;
};

} // namespace

// The order matters: metatypes are registered before any message can arrive, and the object is
// registered before the well-known name is claimed, so a client that sees the name finds the
// handler already there.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qDBusRegisterMetaType<Attributes>();
    qDBusRegisterMetaType<Paths>();
    qDBusRegisterMetaType<WireSecret>();
    Service service;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerVirtualObject(kRoot, &service, QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.freedesktop.secrets")))
        return 1;
    // Printed only after the object and the name are both registered; the test waits for this line
    // before it uses the service.
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
