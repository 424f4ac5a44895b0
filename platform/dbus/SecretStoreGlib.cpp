// libsecret's GLib headers clash with Qt's keywords: built with QT_NO_KEYWORDS.
#include "platform/SecretStore.h"

#include <QtGlobal>

// The D-Bus path calls read only what a call needs: a hostile service
// answering a search with many items never becomes as many objects here.
#include "platform/dbus/SecretServiceCallGlib.h"

#include <algorithm>
#include <vector>

namespace SecretStore {

namespace {

using SecretServiceCall::perform;
using SecretServiceCall::Trouble;

SecretSchema makeSchema(SecretSchemaFlags flags)
{
    SecretSchema s{};
    s.name = "com.kestrelworks.orvane.GenericPassword";
    s.flags = flags;
    s.attributes[0].name = "service";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    s.attributes[1].name = "account";
    s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
}

// Items are stored under this schema; libsecret puts its name in "xdg:schema".
const SecretSchema* schema()
{
    static const SecretSchema instance = makeSchema(SECRET_SCHEMA_NONE);
    return &instance;
}

// Items are found by their service and account alone: a keyring read from disk
// and still locked shows every item's "xdg:schema" as a generic one, so a
// search naming ours would find nothing there, and the key would look absent.
const SecretSchema* matching()
{
    static const SecretSchema instance = makeSchema(SECRET_SCHEMA_DONT_MATCH_NAME);
    return &instance;
}

// The item's attributes, as libsecret takes them (the texts stay the caller's).
// Without an account: what every item of the service has.
class Attributes {
public:
    Attributes(const char* service, const char* account)
        : m_table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(m_table, const_cast<char*>("service"), const_cast<char*>(service));
        if (*account)
            g_hash_table_insert(m_table, const_cast<char*>("account"), const_cast<char*>(account));
    }
    ~Attributes() { g_hash_table_unref(m_table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* get() const { return m_table; }

private:
    GHashTable* m_table;
};

struct Names {
    QByteArray service;
    QByteArray account;
    Names(const QString& s, const QString& a)
        : service(s.toUtf8())
        , account(a.toUtf8())
    {
    }
};

// Object paths as the service gave them, owned.
class Paths {
public:
    Paths() = default;
    ~Paths() { g_strfreev(m_paths); }
    Paths(const Paths&) = delete;
    Paths& operator=(const Paths&) = delete;
    gchar*** out() { return &m_paths; }
    int size() const { return m_paths ? static_cast<int>(g_strv_length(m_paths)) : 0; }
    const gchar* at(int i) const { return m_paths[i]; }
    // The first `n` paths, as libsecret takes a list (no copies).
    std::vector<const gchar*> first(int n) const
    {
        std::vector<const gchar*> list;
        for (int i = 0; i < std::min(n, size()); ++i)
            list.push_back(m_paths[i]);
        list.push_back(nullptr);
        return list;
    }

private:
    gchar** m_paths = nullptr;
};

// The items matching `attributes`, unlocked and locked, as paths only: one
// reply, however many items a service claims, and no object per item.
struct Matches {
    Paths unlocked;
    Paths locked;
    Trouble trouble;
};

void search(const Attributes& attributes, Waits waits, Matches& matches)
{
    matches.trouble = perform(
        waits,
        [&](SecretService* service, GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
            secret_service_search_for_dbus_paths(service, matching(), attributes.get(), c, cb, d);
        },
        [&](SecretService* service, GAsyncResult* result, GError** failure) {
            secret_service_search_for_dbus_paths_finish(service, result, matches.unlocked.out(), matches.locked.out(),
                                                        failure);
        });
}

// Unlocks the first `count` of `paths` (the user may be asked); `anyUnlocked`
// says whether the service unlocked any.
Trouble unlock(const Paths& paths, int count, Waits waits, bool* anyUnlocked)
{
    *anyUnlocked = false;
    const std::vector<const gchar*> list = paths.first(count);
    return perform(
        waits,
        [&](SecretService* service, GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
            secret_service_unlock_dbus_paths(service, const_cast<const gchar**>(list.data()), c, cb, d);
        },
        [&](SecretService* service, GAsyncResult* result, GError** failure) {
            gchar** unlocked = nullptr;
            *anyUnlocked = secret_service_unlock_dbus_paths_finish(service, result, &unlocked, failure) > 0;
            g_strfreev(unlocked);
        });
}

const Trouble kStayedLocked{Failure::locked, QStringLiteral("the keyring stayed locked (its prompt was dismissed)")};
// A call the user did not ask for leaves a locked keyring locked: unlocking may show a prompt.
const Trouble kNotUnlocked{Failure::locked, QStringLiteral("the keyring is locked (not unlocked unasked)")};

Trouble clearAll(const Names& names, Waits waits)
{
    const Attributes attributes(names.service.constData(), names.account.constData());
    Matches matches;
    search(attributes, waits, matches);
    if (matches.trouble.any())
        return matches.trouble;
    // Each is deleted on its own: a service that claims more for one key is not believed.
    if (const int found = matches.unlocked.size() + matches.locked.size(); found > kMostMatches)
        return {Failure::other, QStringLiteral("the Secret Service claims %1 items for one key; none was touched").arg(found)};
    // Only unlocked items can be deleted: unlock the locked ones first (the
    // user may be asked), so that a clear never leaves one behind unsaid.
    if (matches.locked.size() > 0 && !waits.prompts)
        return kNotUnlocked;
    if (matches.locked.size() > 0) {
        bool anyUnlocked = false;
        if (const Trouble trouble = unlock(matches.locked, kMostMatches, waits, &anyUnlocked); trouble.any())
            return trouble;
        Matches again;
        search(attributes, waits, again);
        if (again.trouble.any())
            return again.trouble;
        if (again.locked.size() > 0)
            return kStayedLocked;
        std::swap(*matches.unlocked.out(), *again.unlocked.out());
    }
    for (int i = 0; i < matches.unlocked.size(); ++i) {
        const gchar* path = matches.unlocked.at(i);
        const Trouble trouble = perform(
            waits,
            [&](SecretService* service, GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
                secret_service_delete_item_dbus_path(service, path, c, cb, d);
            },
            [](SecretService* service, GAsyncResult* result, GError** error) {
                secret_service_delete_item_dbus_path_finish(service, result, error);
            });
        if (trouble.any())
            return trouble;
    }
    return {};
}

} // namespace

Outcome store(const QString& service, const QString& account, const QByteArray& value, Waits waits)
{
    const Names names(service, account);
    // Replace, as a delete and an add: nothing of an earlier item survives.
    if (const Trouble trouble = clearAll(names, waits); trouble.any())
        return {false, trouble.text, trouble.failure};
    const Attributes attributes(names.service.constData(), names.account.constData());
    const QByteArray label = names.service + ": " + names.account;
    SecretValue* secret = secret_value_new(value.constData(), value.size(), "text/plain");
    bool stored = false;
    const Trouble trouble = perform(
        waits,
        [&](SecretService* s, GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
            secret_service_store(s, schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.constData(), secret,
                                 c, cb, d);
        },
        [&](SecretService* s, GAsyncResult* result, GError** failure) {
            stored = secret_service_store_finish(s, result, failure);
        });
    secret_value_unref(secret);
    if (trouble.any())
        return {false, trouble.text, trouble.failure};
    if (!stored)
        return {false, QStringLiteral("the secret service did not store the item"), Failure::other};
    return {true, QString(), Failure::none};
}

Lookup lookup(const QString& service, const QString& account, Waits waits)
{
    const Names names(service, account);
    const Attributes attributes(names.service.constData(), names.account.constData());
    Matches matches;
    search(attributes, waits, matches);
    if (matches.trouble.any())
        return {std::nullopt, matches.trouble.text, matches.trouble.failure};
    if (matches.unlocked.size() == 0 && matches.locked.size() == 0)
        return {};
    // Only the first item is read (libsecret's own lookup does the same).
    if (matches.unlocked.size() == 0) {
        if (!waits.prompts)
            return {std::nullopt, kNotUnlocked.text, kNotUnlocked.failure};
        bool anyUnlocked = false;
        if (const Trouble trouble = unlock(matches.locked, 1, waits, &anyUnlocked); trouble.any())
            return {std::nullopt, trouble.text, trouble.failure};
        if (!anyUnlocked)
            return {std::nullopt, kStayedLocked.text, kStayedLocked.failure};
        std::swap(*matches.unlocked.out(), *matches.locked.out());
    }
    // One item's secret: the first, as the service ordered them.
    const gchar* path = matches.unlocked.at(0);
    std::optional<QByteArray> value;
    const Trouble trouble = perform(
        waits,
        [&](SecretService* s, GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
            secret_service_get_secret_for_dbus_path(s, path, c, cb, d);
        },
        [&](SecretService* s, GAsyncResult* result, GError** failure) {
            if (SecretValue* secret = secret_service_get_secret_for_dbus_path_finish(s, result, failure)) {
                gsize length = 0;
                const gchar* data = secret_value_get(secret, &length);
                value = QByteArray(data, static_cast<qsizetype>(length));
                secret_value_unref(secret);
            }
        });
    if (trouble.any())
        return {std::nullopt, trouble.text, trouble.failure};
    return {value, QString(), Failure::none};
}

Outcome clear(const QString& service, const QString& account, Waits waits)
{
    const Trouble trouble = clearAll(Names(service, account), waits);
    return {!trouble.any(), trouble.text, trouble.failure};
}

} // namespace SecretStore
