// libsecret's GLib headers clash with Qt's keywords: built with QT_NO_KEYWORDS.
#include "platform/SecretStore.h"

#include <libsecret/secret.h>

#include <cstring>

namespace SecretStore {

namespace {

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

    // Replace, as a delete and an add: nothing of an earlier item survives.
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", svc.constData(), "account", acc.constData(), nullptr);
    if (error)
        return {false, takeError(error)};

    SecretValue* secret = secret_value_new(value.constData(), value.size(), "text/plain");
    const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(), secret,
                                                              nullptr, &error, "service", svc.constData(), "account",
                                                              acc.constData(), nullptr);
    secret_value_unref(secret);
    if (error)
        return {false, takeError(error)};
    return {stored == TRUE, stored ? QString() : QStringLiteral("the secret service did not store the item")};
}

Lookup lookup(const QString& service, const QString& account)
{
    const QByteArray svc = service.toUtf8();
    const QByteArray acc = account.toUtf8();
    GError* error = nullptr;
    SecretValue* secret = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", svc.constData(),
                                                             "account", acc.constData(), nullptr);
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
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", svc.constData(), "account", acc.constData(), nullptr);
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
    SecretValue* none = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service",
                                                           "com.kestrelworks.orvane.warm-up", nullptr);
    if (none)
        secret_value_unref(none);
    if (error)
        g_error_free(error);
}

} // namespace SecretStore
