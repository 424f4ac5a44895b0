// A Secret Service client over Qt's D-Bus connection (the one the programs
// already hold): no GLib main loop, GDBus threads or GIO in the process.
// Items are those the earlier libsecret-based store wrote: same attributes
// (its schema's name as "xdg:schema"), collection, label and content type.
#include "platform/SecretStore.h"

#include "platform/linux/SecretStoreCrypto.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QEventLoop>
#include <QMap>
#include <QTimer>

#include <mutex>

namespace {

// A secret as the service passes it: (oayays).
struct WireSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument& operator<<(QDBusArgument& argument, const WireSecret& secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, WireSecret& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(WireSecret)

namespace SecretStore {

namespace {

using Attributes = QMap<QString, QString>;
using Paths = QList<QDBusObjectPath>;

const QString kServiceName = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kItemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString kPromptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
const QString kNoObject = QStringLiteral("/");
const QString kEncryptedAlgorithm = QStringLiteral("dh-ietf1024-sha256-aes128-cbc-pkcs7");
const QString kContentType = QStringLiteral("text/plain");
constexpr int kIvBytes = 16;

// The service's "no object here" ("/"), or no path at all.
bool isNone(const QDBusObjectPath& path)
{
    return path.path().isEmpty() || path.path() == kNoObject;
}

// The schema items were always stored under; libsecret put its name in "xdg:schema".
const QString kSchema = QStringLiteral("com.kestrelworks.orvane.GenericPassword");

Attributes attributesOf(const QString& service, const QString& account = QString())
{
    Attributes attributes{{QStringLiteral("xdg:schema"), kSchema}, {QStringLiteral("service"), service}};
    if (!account.isNull())
        attributes.insert(QStringLiteral("account"), account);
    return attributes;
}

void registerTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<WireSecret>();
        qDBusRegisterMetaType<Attributes>();
        qDBusRegisterMetaType<Paths>();
    });
}

// A value as it came off the bus: compound ones still need demarshalling.
template <typename T> T valueOf(const QVariant& value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<T>(value.value<QDBusArgument>());
    return value.value<T>();
}

// One call's reply, or its error as text.
struct Reply {
    QList<QVariant> arguments;
    QString error;
    QString errorName;
    bool ok() const { return error.isEmpty(); }
    template <typename T> T at(int index) const { return index < arguments.size() ? valueOf<T>(arguments.at(index)) : T(); }
};

QString errorText(const QDBusMessage& message)
{
    const QString name = message.errorName();
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
        return QStringLiteral("no Secret Service on the session bus");
    if (name == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
        return QStringLiteral("no session bus");
    const QString text = message.errorMessage().isEmpty() ? name : message.errorMessage();
    return text.isEmpty() ? QStringLiteral("unknown secret service error") : text;
}

Reply call(const QString& path, const QString& interface, const QString& method, const QList<QVariant>& arguments = {})
{
    registerTypes();
    // Qt's shared connection lives with the application object (a read that
    // outlived its wait may still be running while the program ends).
    if (!QCoreApplication::instance())
        return {{}, QStringLiteral("the program is ending: no bus connection"), QString()};
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return {{}, QStringLiteral("no session bus"), QString()};
    QDBusMessage message = QDBusMessage::createMethodCall(kServiceName, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage answer = bus.call(message, QDBus::Block);
    if (answer.type() != QDBusMessage::ReplyMessage)
        return {{}, errorText(answer), answer.errorName()};
    return {answer.arguments(), QString(), QString()};
}

// Receives a prompt's Completed signal on the waiting thread's own event loop.
class PromptWatch : public QObject {
    Q_OBJECT
public:
    bool finished = false;
    bool dismissed = false;
    QDBusVariant result;
Q_SIGNALS:
    void done();
public Q_SLOTS:
    void completed(bool wasDismissed, const QDBusVariant& value)
    {
        finished = true;
        dismissed = wasDismissed;
        result = value;
        Q_EMIT done();
    }
};

// Shows the prompt (none: "/") and waits up to `wait` for the user's answer;
// the prompt's result, or nothing and why.
std::optional<QVariant> runPrompt(const QDBusObjectPath& prompt, std::chrono::milliseconds wait, QString* error)
{
    if (isNone(prompt))
        return QVariant();
    if (!QCoreApplication::instance()) {
        *error = QStringLiteral("the keyring is locked and no application is running to wait for its prompt");
        return std::nullopt;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A local loop on the calling thread (a side thread has none of its own):
    // the watch lives only while it runs.
    QEventLoop loop;
    PromptWatch watch;
    QObject::connect(&watch, &PromptWatch::done, &loop, &QEventLoop::quit);
    // Listening before asking: the answer may come at once.
    if (!bus.connect(kServiceName, prompt.path(), kPromptInterface, QStringLiteral("Completed"), &watch,
                     SLOT(completed(bool, QDBusVariant)))) {
        *error = QStringLiteral("could not listen for the keyring's prompt");
        return std::nullopt;
    }
    const Reply shown = call(prompt.path(), kPromptInterface, QStringLiteral("Prompt"), {QString()});
    if (shown.ok() && !watch.finished) {
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer); // a coarse one may end 5 % early
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(wait);
        // On the main thread (a save from a window) the user's input waits meanwhile.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    bus.disconnect(kServiceName, prompt.path(), kPromptInterface, QStringLiteral("Completed"), &watch,
                   SLOT(completed(bool, QDBusVariant)));
    if (!shown.ok()) {
        *error = shown.error;
        return std::nullopt;
    }
    if (!watch.finished) {
        // Left up: answered later, it still unlocks the keyring for later calls.
        *error = QStringLiteral("the keyring is locked and its unlock prompt was not answered within %1 ms")
                     .arg(wait.count());
        return std::nullopt;
    }
    if (watch.dismissed) {
        *error = QStringLiteral("the keyring's prompt was dismissed");
        return std::nullopt;
    }
    return watch.result.variant();
}

// Unlocks `objects` (asking the user if the service wants to); the ones now unlocked.
std::optional<Paths> unlock(const Paths& objects, std::chrono::milliseconds wait, QString* error)
{
    const Reply reply = call(kServicePath, kServiceInterface, QStringLiteral("Unlock"), {QVariant::fromValue(objects)});
    if (!reply.ok()) {
        *error = reply.error;
        return std::nullopt;
    }
    Paths unlocked = reply.at<Paths>(0);
    const std::optional<QVariant> prompted = runPrompt(reply.at<QDBusObjectPath>(1), wait, error);
    if (!prompted)
        return std::nullopt;
    unlocked += valueOf<Paths>(*prompted);
    if (unlocked.isEmpty()) {
        *error = QStringLiteral("the keyring stayed locked");
        return std::nullopt;
    }
    return unlocked;
}

// The session secrets travel in: its path and AES key (empty: in the clear).
struct Session {
    QDBusObjectPath path;
    QByteArray key;
};

std::mutex sessionMutex;
std::optional<Session> cachedSession;

std::optional<Session> openSession(QString* error)
{
    std::optional<SecretStoreCrypto::KeyExchange> exchange = SecretStoreCrypto::KeyExchange::start(error);
    if (!exchange)
        return std::nullopt; // never in the clear because of a library of ours
    const Reply encrypted = call(kServicePath, kServiceInterface, QStringLiteral("OpenSession"),
                                 {kEncryptedAlgorithm, QVariant::fromValue(QDBusVariant(exchange->publicKey()))});
    if (encrypted.ok()) {
        const QByteArray peer = encrypted.at<QDBusVariant>(0).variant().toByteArray();
        const std::optional<QByteArray> key = exchange->sharedKey(peer, error);
        if (!key)
            return std::nullopt;
        return Session{encrypted.at<QDBusObjectPath>(1), *key};
    }
    if (encrypted.errorName != QLatin1String("org.freedesktop.DBus.Error.NotSupported")) {
        *error = encrypted.error;
        return std::nullopt;
    }
    // Only a service that refuses the exchange gets secrets in the clear.
    const QString why = QStringLiteral("the service does not support %1").arg(kEncryptedAlgorithm);
    const Reply reply = call(kServicePath, kServiceInterface, QStringLiteral("OpenSession"),
                             {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (!reply.ok()) {
        *error = reply.error;
        return std::nullopt;
    }
    static std::once_flag logged;
    std::call_once(logged, [&why] {
        qWarning("Secret Service: secrets cross the session bus unencrypted (%s)", qUtf8Printable(why));
    });
    error->clear();
    return Session{reply.at<QDBusObjectPath>(1), QByteArray()};
}

// The open session, opening one if needed; `fresh` says whether this call opened it.
std::optional<Session> session(QString* error, bool* fresh = nullptr)
{
    const std::lock_guard<std::mutex> lock(sessionMutex);
    if (fresh)
        *fresh = !cachedSession;
    if (!cachedSession)
        cachedSession = openSession(error);
    return cachedSession;
}

// After a failure with a session opened earlier: the service may have restarted.
void forgetSession()
{
    const std::lock_guard<std::mutex> lock(sessionMutex);
    cachedSession.reset();
}

// Runs `attempt` with the session, once more with a new one if an earlier session failed.
template <typename Attempt> auto withSession(QString* error, Attempt attempt) -> decltype(attempt(Session{}))
{
    bool fresh = false;
    std::optional<Session> current = session(error, &fresh);
    if (!current)
        return {};
    auto result = attempt(*current);
    if (result || fresh)
        return result;
    forgetSession();
    error->clear();
    current = session(error);
    if (!current)
        return {};
    return attempt(*current);
}

// Items matching `attributes`: the unlocked ones, then the locked ones.
std::optional<std::pair<Paths, Paths>> search(const Attributes& attributes, QString* error)
{
    const Reply reply = call(kServicePath, kServiceInterface, QStringLiteral("SearchItems"),
                             {QVariant::fromValue(attributes)});
    if (!reply.ok()) {
        *error = reply.error;
        return std::nullopt;
    }
    return std::make_pair(reply.at<Paths>(0), reply.at<Paths>(1));
}

// Deletes every item matching `attributes`, unlocking the locked ones first.
bool removeAll(const Attributes& attributes, std::chrono::milliseconds wait, QString* error)
{
    const std::optional<std::pair<Paths, Paths>> found = search(attributes, error);
    if (!found)
        return false;
    Paths items = found->first;
    if (!found->second.isEmpty()) {
        const std::optional<Paths> unlocked = unlock(found->second, wait, error);
        if (!unlocked)
            return false;
        items += *unlocked;
    }
    for (const QDBusObjectPath& item : items) {
        const Reply reply = call(item.path(), kItemInterface, QStringLiteral("Delete"));
        if (!reply.ok()) {
            *error = reply.error;
            return false;
        }
        if (!runPrompt(reply.at<QDBusObjectPath>(0), wait, error))
            return false;
    }
    return true;
}

// The collection behind the "default" alias, made (as "Default keyring") when there is none.
std::optional<QDBusObjectPath> defaultCollection(std::chrono::milliseconds wait, QString* error)
{
    const Reply alias = call(kServicePath, kServiceInterface, QStringLiteral("ReadAlias"), {QStringLiteral("default")});
    if (!alias.ok()) {
        *error = alias.error;
        return std::nullopt;
    }
    const QDBusObjectPath path = alias.at<QDBusObjectPath>(0);
    if (!isNone(path))
        return path;
    const QVariantMap properties{{QStringLiteral("org.freedesktop.Secret.Collection.Label"), QStringLiteral("Default keyring")}};
    const Reply created = call(kServicePath, kServiceInterface, QStringLiteral("CreateCollection"),
                               {properties, QStringLiteral("default")});
    if (!created.ok()) {
        *error = created.error;
        return std::nullopt;
    }
    const QDBusObjectPath made = created.at<QDBusObjectPath>(0);
    if (!isNone(made))
        return made;
    const std::optional<QVariant> prompted = runPrompt(created.at<QDBusObjectPath>(1), wait, error);
    if (!prompted)
        return std::nullopt;
    const QDBusObjectPath promptedPath = valueOf<QDBusObjectPath>(*prompted);
    if (isNone(promptedPath)) {
        *error = QStringLiteral("the service made no default collection");
        return std::nullopt;
    }
    return promptedPath;
}

std::optional<WireSecret> seal(const Session& session, const QByteArray& value, QString* error)
{
    if (session.key.isEmpty())
        return WireSecret{session.path, QByteArray(), value, kContentType};
    const QByteArray iv = SecretStoreCrypto::randomBytes(kIvBytes);
    const std::optional<QByteArray> sealed = SecretStoreCrypto::encrypt(session.key, iv, value, error);
    if (!sealed)
        return std::nullopt;
    return WireSecret{session.path, iv, *sealed, kContentType};
}

std::optional<QByteArray> open(const Session& session, const WireSecret& secret, QString* error)
{
    if (session.key.isEmpty())
        return secret.value;
    return SecretStoreCrypto::decrypt(session.key, secret.parameters, secret.value, error);
}

} // namespace

Outcome store(const QString& service, const QString& account, const QByteArray& value, std::chrono::milliseconds promptWait)
{
    const Attributes attributes = attributesOf(service, account);
    QString error;
    // Replace, as a delete and an add: nothing of an earlier item survives.
    if (!removeAll(attributes, promptWait, &error))
        return {false, error};
    const std::optional<QDBusObjectPath> collection = defaultCollection(promptWait, &error);
    if (!collection)
        return {false, error};
    const QVariantMap properties{
        {QStringLiteral("org.freedesktop.Secret.Item.Label"), QString(service + QStringLiteral(": ") + account)},
        {QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(attributes)},
        // The keyring's record of the schema, as libsecret set it.
        {QStringLiteral("org.freedesktop.Secret.Item.Type"), kSchema}};
    const auto create = [&](const Session& session) -> std::optional<Reply> {
        const std::optional<WireSecret> secret = seal(session, value, &error);
        if (!secret)
            return std::nullopt;
        const auto createItem = [&] {
            return call(collection->path(), kCollectionInterface, QStringLiteral("CreateItem"),
                        {properties, QVariant::fromValue(*secret), true});
        };
        Reply reply = createItem();
        if (!reply.ok() && reply.errorName == QLatin1String("org.freedesktop.Secret.Error.IsLocked")) {
            if (!unlock({*collection}, promptWait, &error))
                return reply; // the unlock's reason stands
            reply = createItem();
        }
        if (!reply.ok()) {
            error = reply.error;
            return std::nullopt;
        }
        return reply;
    };
    const std::optional<Reply> created = withSession(&error, create);
    if (!created)
        return {false, error};
    if (!created->ok())
        return {false, error.isEmpty() ? created->error : error};
    if (!runPrompt(created->at<QDBusObjectPath>(1), promptWait, &error))
        return {false, error};
    return {true, QString()};
}

Lookup lookup(const QString& service, const QString& account, std::chrono::milliseconds promptWait)
{
    QString error;
    const std::optional<std::pair<Paths, Paths>> found = search(attributesOf(service, account), &error);
    if (!found)
        return {std::nullopt, error};
    QDBusObjectPath item;
    if (!found->first.isEmpty()) {
        item = found->first.first();
    } else if (!found->second.isEmpty()) {
        const std::optional<Paths> unlocked = unlock({found->second.first()}, promptWait, &error);
        if (!unlocked)
            return {std::nullopt, error};
        item = unlocked->first();
    } else {
        return {};
    }
    const auto read = [&](const Session& session) -> std::optional<QByteArray> {
        const Reply reply = call(item.path(), kItemInterface, QStringLiteral("GetSecret"), {QVariant::fromValue(session.path)});
        if (!reply.ok()) {
            error = reply.error;
            return std::nullopt;
        }
        return open(session, reply.at<WireSecret>(0), &error);
    };
    const std::optional<QByteArray> value = withSession(&error, read);
    if (!value)
        return {std::nullopt, error};
    return {value, QString()};
}

Outcome clear(const QString& service, const QString& account, std::chrono::milliseconds promptWait)
{
    QString error;
    if (!removeAll(attributesOf(service, account), promptWait, &error))
        return {false, error};
    return {true, QString()};
}

void warmUp()
{
    // Before the application object there is no safe Qt bus connection to share.
    if (!QCoreApplication::instance())
        return;
    QString error;
    // A missing service fails at once (nothing to start): no activation time-out.
    if (!session(&error))
        return;
    // The path a real read takes, for an item nobody stores: nothing matches, so
    // nothing is unlocked and nothing is asked of the user.
    search(attributesOf(QStringLiteral("com.kestrelworks.orvane.warm-up")), &error);
}

} // namespace SecretStore

#include "SecretStoreDbus.moc"
