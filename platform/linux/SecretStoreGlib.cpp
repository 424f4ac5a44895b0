// libsecret's GLib headers clash with Qt's keywords: built with QT_NO_KEYWORDS.
// libsecret, with GIO and GObject under it, is mapped by the first call (the
// start-up warm-up on its side thread), not when the program starts.
#include "platform/SecretStore.h"

#include "platform/OnDemandLibrary.h"

#include <libsecret/secret.h>

#include <cstring>

namespace {
OnDemandLibrary secretLibrary("libsecret-1.so.0");
}

// Functions of libsecret and of the GIO and GObject it brings (found through its handle).
#define ORVANE_SECRET(name) ORVANE_ON_DEMAND(secretLibrary, name)
#define secret_password_clearv_sync(...) ORVANE_SECRET(secret_password_clearv_sync)(__VA_ARGS__)
#define secret_password_storev_binary_sync(...) ORVANE_SECRET(secret_password_storev_binary_sync)(__VA_ARGS__)
#define secret_password_lookupv_binary_sync(...) ORVANE_SECRET(secret_password_lookupv_binary_sync)(__VA_ARGS__)
#define secret_value_new(...) ORVANE_SECRET(secret_value_new)(__VA_ARGS__)
#define secret_value_get(...) ORVANE_SECRET(secret_value_get)(__VA_ARGS__)
#define secret_value_unref(...) ORVANE_SECRET(secret_value_unref)(__VA_ARGS__)
#define g_bus_get_sync(...) ORVANE_SECRET(g_bus_get_sync)(__VA_ARGS__)
#define g_dbus_connection_call_sync(...) ORVANE_SECRET(g_dbus_connection_call_sync)(__VA_ARGS__)
#define g_object_unref(...) ORVANE_SECRET(g_object_unref)(__VA_ARGS__)

namespace SecretStore {

namespace {

const QString kLibraryMissing = QStringLiteral("libsecret could not be loaded (see the log); install libsecret-1-0");

// The library and every function used here, or false (and nothing is called).
bool libraryUsable()
{
    static const bool usable = secretLibrary.hasAll(
        {"secret_password_clearv_sync", "secret_password_storev_binary_sync", "secret_password_lookupv_binary_sync",
         "secret_value_new", "secret_value_get", "secret_value_unref", "g_bus_get_sync", "g_dbus_connection_call_sync",
         "g_object_unref"});
    return usable;
}

// The item's attributes, as the library's v-calls take them (the texts stay the caller's).
class Attributes {
public:
    Attributes(const char* service, const char* account = nullptr)
        : m_table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(m_table, const_cast<char*>("service"), const_cast<char*>(service));
        if (account)
            g_hash_table_insert(m_table, const_cast<char*>("account"), const_cast<char*>(account));
    }
    ~Attributes() { g_hash_table_unref(m_table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* get() const { return m_table; }

private:
    GHashTable* m_table;
};

const SecretSchema* schema()
{
    static const SecretSchema instance = [] {
        SecretSchema s{};
        s.name = "com.kestrelworks.orvane.GenericPassword";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "service";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        s.attributes[1].name = "account";
        s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &instance;
}

QString takeError(GError* error)
{
    if (!error)
        return QString();
    QString text = QString::fromUtf8(error->message);
    g_error_free(error);
    return text.isEmpty() ? QStringLiteral("unknown secret service error") : text;
}

} // namespace

Outcome store(const QString& service, const QString& account, const QByteArray& value)
{
    const QByteArray svc = service.toUtf8();
    const QByteArray acc = account.toUtf8();
    const QByteArray label = svc + ": " + acc;
    if (!libraryUsable())
        return {false, kLibraryMissing};
    const Attributes attributes(svc.constData(), acc.constData());

    // Replace, as a delete and an add: nothing of an earlier item survives.
    GError* error = nullptr;
    secret_password_clearv_sync(schema(), attributes.get(), nullptr, &error);
    if (error)
        return {false, takeError(error)};

    SecretValue* secret = secret_value_new(value.constData(), value.size(), "text/plain");
    const gboolean stored = secret_password_storev_binary_sync(schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                               label.constData(), secret, nullptr, &error);
    secret_value_unref(secret);
    if (error)
        return {false, takeError(error)};
    return {stored == TRUE, stored ? QString() : QStringLiteral("the secret service did not store the item")};
}

Lookup lookup(const QString& service, const QString& account)
{
    const QByteArray svc = service.toUtf8();
    const QByteArray acc = account.toUtf8();
    if (!libraryUsable())
        return {std::nullopt, kLibraryMissing};
    GError* error = nullptr;
    SecretValue* secret =
        secret_password_lookupv_binary_sync(schema(), Attributes(svc.constData(), acc.constData()).get(), nullptr, &error);
    if (error) {
        if (secret)
            secret_value_unref(secret);
        return {std::nullopt, takeError(error)};
    }
    if (!secret)
        return {};
    gsize length = 0;
    const gchar* data = secret_value_get(secret, &length);
    QByteArray bytes(data, static_cast<qsizetype>(length));
    secret_value_unref(secret);
    return {bytes, QString()};
}

Outcome clear(const QString& service, const QString& account)
{
    const QByteArray svc = service.toUtf8();
    const QByteArray acc = account.toUtf8();
    if (!libraryUsable())
        return {false, kLibraryMissing};
    GError* error = nullptr;
    secret_password_clearv_sync(schema(), Attributes(svc.constData(), acc.constData()).get(), nullptr, &error);
    if (error)
        return {false, takeError(error)};
    return {true, QString()};
}

namespace {

// Running or startable on the session bus, asked without activating it.
bool serviceOnBus(GDBusConnection* bus)
{
    const char* name = "org.freedesktop.secrets";
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean found = FALSE;
    if (owned) {
        g_variant_get(owned, "(b)", &found);
        g_variant_unref(owned);
    }
    if (found)
        return true;
    GVariant* startable = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                                      nullptr);
    if (!startable)
        return false;
    GVariantIter* names = nullptr;
    const char* each = nullptr;
    g_variant_get(startable, "(as)", &names);
    while (!found && g_variant_iter_next(names, "&s", &each))
        found = std::strcmp(each, name) == 0;
    g_variant_iter_free(names);
    g_variant_unref(startable);
    return found;
}

} // namespace

void warmUp()
{
    if (!libraryUsable())
        return;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return;
    const bool present = serviceOnBus(bus);
    g_object_unref(bus);
    if (!present)
        return;
    // The same path a real read takes, for an item nobody stores: no match, so
    // nothing is unlocked and nothing is asked of the user.
    GError* error = nullptr;
    SecretValue* none = secret_password_lookupv_binary_sync(
        schema(), Attributes("com.kestrelworks.orvane.warm-up").get(), nullptr, &error);
    if (none)
        secret_value_unref(none);
    if (error)
        g_error_free(error);
}

} // namespace SecretStore
