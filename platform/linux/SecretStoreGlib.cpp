// libsecret's GLib headers clash with Qt's keywords: built with QT_NO_KEYWORDS.
// Each call runs libsecret's asynchronous form on a main context of its own,
// so that a service that never answers, or a prompt nobody answers, is given
// up on after its bound instead of GDBus's 25 s or never.
#include "platform/SecretStore.h"
#include "Shared/PeerText.h"

#include <QtGlobal>

// The D-Bus path calls read only what a call needs: a hostile service
// answering a search with many items never becomes as many objects here.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace SecretStore {

namespace {

// Items were always stored under this schema; libsecret puts its name in "xdg:schema".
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

// The item's attributes, as libsecret takes them (the texts stay the caller's).
class Attributes {
public:
    Attributes(const char* service, const char* account)
        : m_table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(m_table, const_cast<char*>("service"), const_cast<char*>(service));
        g_hash_table_insert(m_table, const_cast<char*>("account"), const_cast<char*>(account));
    }
    ~Attributes() { g_hash_table_unref(m_table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* get() const { return m_table; }

private:
    GHashTable* m_table;
};

// One call in flight on this thread: its context, deadline and what the service did.
struct Call {
    GMainContext* context = g_main_context_new();
    GCancellable* cancellable = g_cancellable_new();
    Waits waits;
    gint64 deadline = 0; // monotonic µs
    bool prompted = false;
    bool dismissed = false;
    bool refused = false; // a prompt the call may not show was not shown
    bool opened = false;  // the service was reached: what fails now is its answer
    GDBusConnection* promptBus = nullptr; // where `completion` listens
    guint completion = 0;
    bool timedOut = false;
    GAsyncResult* result = nullptr;

    explicit Call(Waits w)
        : waits(w)
        , deadline(g_get_monotonic_time() + w.answer.count() * 1000)
    {
    }
    ~Call()
    {
        stopListening();
        if (result)
            g_object_unref(result);
        g_object_unref(cancellable);
        g_main_context_unref(context);
    }
    void stopListening()
    {
        if (completion)
            g_dbus_connection_signal_unsubscribe(promptBus, completion);
        completion = 0;
        g_clear_object(&promptBus);
    }
};

thread_local Call* t_call = nullptr;

// The service class with a hook on its prompts: from the moment the user is
// asked, the call waits for the user's answer instead of the service's.
gpointer g_parentClass = nullptr;

// libsecret reads a dismissal as "nothing unlocked": the prompt's own answer says which it was.
void completed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data)
{
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)")))
        return; // libsecret fails the call on a wrong answer
    gboolean dismissed = FALSE;
    GVariant* result = nullptr;
    g_variant_get(parameters, "(bv)", &dismissed, &result);
    g_variant_unref(result);
    if (dismissed)
        static_cast<Call*>(data)->dismissed = true;
}

void promptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType* type, GCancellable* cancellable,
                 GAsyncReadyCallback callback, gpointer data);

// A call that may not ask the user ends here, before the service is told to show anything.
void refusePrompt(SecretService* self, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data)
{
    GTask* task = g_task_new(self, cancellable, callback, data);
    g_task_set_source_tag(task, reinterpret_cast<gpointer>(promptAsync));
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "the keyring would have to ask the user");
    g_object_unref(task);
}

void promptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType* type, GCancellable* cancellable,
                 GAsyncReadyCallback callback, gpointer data)
{
    if (Call* call = t_call) {
        if (!call->waits.prompts) {
            call->refused = true;
            refusePrompt(self, cancellable, callback, data);
            return;
        }
        call->prompted = true;
        call->deadline = g_get_monotonic_time() + call->waits.prompt.count() * 1000;
        call->stopListening();
        call->promptBus = G_DBUS_CONNECTION(g_object_ref(g_dbus_proxy_get_connection(G_DBUS_PROXY(self))));
        call->completion = g_dbus_connection_signal_subscribe(
            call->promptBus, nullptr, "org.freedesktop.Secret.Prompt",
            "Completed", g_dbus_proxy_get_object_path(G_DBUS_PROXY(prompt)), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            completed, call, nullptr);
    }
    SECRET_SERVICE_CLASS(g_parentClass)->prompt_async(self, prompt, type, cancellable, callback, data);
}

GVariant* promptFinish(SecretService* self, GAsyncResult* result, GError** error)
{
    if (g_task_is_valid(result, self) && g_task_get_source_tag(G_TASK(result)) == reinterpret_cast<gpointer>(promptAsync))
        return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
    GError* failure = nullptr;
    GVariant* value = SECRET_SERVICE_CLASS(g_parentClass)->prompt_finish(self, result, &failure);
    // No value and no error: the user (or the service) dismissed it.
    if (!value && !failure && t_call)
        t_call->dismissed = true;
    if (failure)
        g_propagate_error(error, failure);
    return value;
}

void classInit(gpointer klass, gpointer)
{
    g_parentClass = g_type_class_peek_parent(klass);
    SecretServiceClass* service = SECRET_SERVICE_CLASS(klass);
    service->prompt_async = promptAsync;
    service->prompt_finish = promptFinish;
}

GType serviceType()
{
    static const GType type = g_type_register_static_simple(
        SECRET_TYPE_SERVICE, "OrvaneSecretService", sizeof(SecretServiceClass), classInit, sizeof(SecretService),
        nullptr, GTypeFlags(0));
    return type;
}

void finished(GObject*, GAsyncResult* result, gpointer data)
{
    static_cast<Call*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean tick(gpointer)
{
    return G_SOURCE_REMOVE; // only wakes the loop, which checks the deadline
}

// Starts `begin` (given the call's cancellable, callback and data) and runs the
// call's context until it finishes. False when it had to be abandoned: the
// service answered not even the cancellation (the call is then left behind).
template <typename Begin> bool await(Call& call, Begin begin)
{
    begin(call.cancellable, finished, &call);
    while (!call.result) {
        const gint64 now = g_get_monotonic_time();
        if (now >= call.deadline) {
            if (call.timedOut)
                return false;
            call.timedOut = true;
            // A prompt nobody answered yet stays up: answered later, it still
            // unlocks the keyring for later calls (and dismissing it under a
            // stuck prompter has taken the keyring daemon down).
            if (call.prompted)
                return false;
            g_cancellable_cancel(call.cancellable);
            // libsecret ends a cancelled call at once unless it waits to dismiss a prompt.
            call.deadline = now + 1000 * 1000;
            continue;
        }
        GSource* wake = g_timeout_source_new(static_cast<guint>((call.deadline - now + 999) / 1000));
        g_source_set_callback(wake, tick, nullptr, nullptr);
        g_source_attach(wake, call.context);
        g_main_context_iteration(call.context, TRUE);
        g_source_destroy(wake);
        g_source_unref(wake);
    }
    // The prompt's Completed reaches libsecret and `completed` each on their
    // own: libsecret's may end the call first. Hear ours, queued with it.
    if (call.prompted) {
        while (g_main_context_pending(call.context))
            g_main_context_iteration(call.context, FALSE);
    }
    return true;
}

// What went wrong, typed and in words; {none, ""} when nothing did.
struct Trouble {
    Failure failure = Failure::none;
    QString text;
    bool any() const { return failure != Failure::none; }
};

Trouble describe(const Call& call, GError* error)
{
    if (call.refused)
        return {Failure::wouldPrompt, QStringLiteral("the keyring would have to ask the user (no open default keyring)")};
    if (call.dismissed)
        return {Failure::dismissed, QStringLiteral("the keyring's prompt was dismissed")};
    if (call.timedOut) {
        if (call.prompted)
            return {Failure::locked, QStringLiteral("the keyring is locked and its unlock prompt was not answered within %1 ms")
                                         .arg(call.waits.prompt.count())};
        return {Failure::timedOut,
                QStringLiteral("the Secret Service did not answer within %1 ms").arg(call.waits.answer.count())};
    }
    if (!error)
        return {};
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        return {Failure::noService, QStringLiteral("no Secret Service on the session bus")};
    // Once the service is reached, GDBus checks each reply's signature (an
    // invalid argument: before, it is the bus address) and libsecret what is inside.
    if ((call.opened && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT))
        || g_error_matches(error, SECRET_ERROR, SECRET_ERROR_PROTOCOL))
        return {Failure::badReply,
                QStringLiteral("the keyring answered in a form Orvane cannot read: ") + QString::fromUtf8(error->message)};
    // No session bus to ask at all (GDBus could not connect).
    if (error->domain == G_IO_ERROR && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)
        && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
        return {Failure::noService, QStringLiteral("no session bus to reach a Secret Service: ") + PeerText::clean(QByteArray(error->message))};
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT))
        return {Failure::timedOut, PeerText::clean(QByteArray(error->message))};
    const QString text = PeerText::clean(QByteArray(error->message));
    return {Failure::other, text.isEmpty() ? QStringLiteral("unknown secret service error") : text};
}

// One operation on a service of its own: `begin` starts it on the open
// service, `end` finishes it (setting its GError on failure).
template <typename Begin, typename End> Trouble perform(Waits waits, Begin begin, End end)
{
    // Abandoned calls stay allocated: their callbacks may still name them.
    Call* call = new Call(waits);
    Call* outer = t_call;
    t_call = call;
    g_main_context_push_thread_default(call->context);
    SecretService* service = nullptr;
    const auto abandon = [&] {
        call->stopListening();
        g_main_context_pop_thread_default(call->context);
        t_call = outer;
        return describe(*call, nullptr);
    };
    if (!await(*call, [](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
            secret_service_open(serviceType(), nullptr, SECRET_SERVICE_NONE, c, cb, d);
        }))
        return abandon();
    GError* failure = nullptr;
    service = secret_service_open_finish(call->result, &failure);
    g_clear_object(&call->result);
    if (service) {
        call->opened = true;
        if (!await(*call, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) { begin(service, c, cb, d); })) {
            g_object_unref(service);
            return abandon();
        }
        end(service, call->result, &failure);
        // libsecret opened a session only if a secret had to cross.
        const gchar* algorithms = secret_service_get_session_algorithms(service);
        if (algorithms && g_str_equal(algorithms, "plain")) {
            static std::once_flag logged;
            std::call_once(logged, [] { qWarning("Secret Service: secrets cross the session bus unencrypted"); });
        }
        g_object_unref(service);
    }
    Trouble trouble;
    if (failure || call->dismissed || call->timedOut || call->refused)
        trouble = describe(*call, failure);
    if (failure)
        g_error_free(failure);
    g_main_context_pop_thread_default(call->context);
    t_call = outer;
    delete call;
    return trouble;
}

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
            secret_service_search_for_dbus_paths(service, schema(), attributes.get(), c, cb, d);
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
