// libsecret's GLib headers clash with Qt's keywords: built with QT_NO_KEYWORDS.
#include "platform/dbus/SecretServiceCallGlib.h"
#include "Shared/PeerText.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace SecretServiceCall {

namespace {

// One call in flight on this thread: its context, deadline and what the service did.
struct Call {
    GMainContext* context = g_main_context_new();
    GCancellable* cancellable = g_cancellable_new();
    Waits waits;
    gint64 deadline = 0; // monotonic µs
    bool prompted = false;
    bool dismissed = false;
    bool endingDismissed = false; // the wait was cut short for a dismissed prompt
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

// How long a call still waits for libsecret's result once the prompt was dismissed.
constexpr std::chrono::milliseconds kAfterDismissal{250};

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

// Starts `start` (given the call's cancellable, callback and data) and runs the
// call's context until it finishes. False when it had to be abandoned: the
// service answered not even the cancellation (the call is then left behind).
template <typename Start> bool await(Call& call, Start start)
{
    start(call.cancellable, finished, &call);
    while (!call.result) {
        const gint64 now = g_get_monotonic_time();
        // The prompt said the user dismissed it: that is the answer, whether
        // or not libsecret's own result follows (it has been seen not to).
        if (call.dismissed && !call.endingDismissed) {
            call.endingDismissed = true;
            call.deadline = std::min(call.deadline, now + kAfterDismissal.count() * 1000);
        }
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

} // namespace

Trouble perform(Waits waits, const Begin& begin, const End& end)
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

} // namespace SecretServiceCall
