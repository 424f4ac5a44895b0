// AT-SPI through libatspi: the accessibility module (FocusedFieldModule.h),
// called on one thread of the program's own (OnDemandFocusedFieldReader.cpp).

#include "platform/atspi/FocusedFieldModule.h"

#include <atspi/atspi.h>

namespace {

// Each call to another program waits at most this long (libatspi's default is 25 s).
constexpr int kCallTimeoutMs = 250;
// Elements looked at in search of the focused one, when the program cannot search itself.
constexpr int kSearchBudget = 400;

using Clock = std::chrono::steady_clock;

// Turns an owned libatspi string into an optional QString and frees it in every case, so a call's
// result can be passed straight in. Null and empty strings both give nullopt.
std::optional<QString> takeText(gchar* text)
{
    std::optional<QString> result;
    if (text && *text)
        result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

// True only when the state set could be fetched and holds `state`. A failed fetch counts as
// absent, and the set's reference is dropped either way.
bool hasState(AtspiAccessible* element, AtspiStateType state)
{
    AtspiStateSet* states = atspi_accessible_get_state_set(element);
    const bool found = states && atspi_state_set_contains(states, state);
    if (states)
        g_object_unref(states);
    return found;
}

// The program's own search, where it offers one.
AtspiAccessible* focusedByCollection(AtspiAccessible* application)
{
    // Without a collection interface the caller falls back to walking the tree with
    // focusedBySearch.
    AtspiCollection* collection = atspi_accessible_get_collection_iface(application);
    if (!collection)
        return nullptr;
    GArray* wanted = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
    const AtspiStateType focused = ATSPI_STATE_FOCUSED;
    g_array_append_val(wanted, focused);
    AtspiStateSet* states = atspi_state_set_new(wanted);
    g_array_free(wanted, TRUE);
    // Only the state set narrows the match: the attribute, role and interface criteria are null.
    AtspiMatchRule* rule = atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                                nullptr, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                                FALSE);
    GError* error = nullptr;
    // At most one match is asked for, in canonical order. The array holds a reference to each
    // element, so the first gets one of its own before all of the array's references are dropped.
    GArray* matches = atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
    AtspiAccessible* found = nullptr;
    if (matches) {
        if (matches->len > 0)
            found = static_cast<AtspiAccessible*>(g_object_ref(g_array_index(matches, AtspiAccessible*, 0)));
        for (guint i = 0; i < matches->len; ++i)
            g_object_unref(g_array_index(matches, AtspiAccessible*, i));
        g_array_free(matches, TRUE);
    }
    if (error)
        g_error_free(error);
    g_object_unref(rule);
    g_object_unref(states);
    g_object_unref(collection);
    return found;
}

// Depth first through what is showing, within a budget and the deadline.
AtspiAccessible* focusedBySearch(AtspiAccessible* element, int& budget, Clock::time_point deadline)
{
    // Each visited element spends one from the shared budget, so with kSearchBudget 400 a tree of
    // 1000 elements stops after about 400 visits. The deadline is checked at each visit.
    if (--budget < 0 || Clock::now() > deadline)
        return nullptr;
    if (hasState(element, ATSPI_STATE_FOCUSED))
        return static_cast<AtspiAccessible*>(g_object_ref(element));
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(element, &error);
    // A failed child count, such as a call that ran past kCallTimeoutMs, ends only this branch:
    // the caller goes on to the next sibling.
    if (error) {
        g_error_free(error);
        return nullptr;
    }
    for (gint i = 0; i < count && budget > 0; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(element, i, nullptr);
        if (!child)
            continue;
        AtspiAccessible* found = nullptr;
        // Hidden subtrees are skipped so they do not spend the budget. A child marked focused but
        // not showing is still visited, so it is found.
        if (hasState(child, ATSPI_STATE_SHOWING) || hasState(child, ATSPI_STATE_FOCUSED))
            found = focusedBySearch(child, budget, deadline);
        // A found element carries its own reference from the search, so the child's reference can
        // be dropped before it is returned.
        g_object_unref(child);
        if (found)
            return found;
    }
    return nullptr;
}

FocusedFieldReader::FocusedElement describe(AtspiAccessible* element)
{
    FocusedFieldReader::FocusedElement out;
    // An empty placeholder-text attribute leaves the placeholder unset, the same as a missing one.
    if (GHashTable* attributes = atspi_accessible_get_attributes(element, nullptr)) {
        if (const auto* value = static_cast<const gchar*>(g_hash_table_lookup(attributes, "placeholder-text")); value && *value)
            out.placeholder = QString::fromUtf8(value);
        g_hash_table_unref(attributes);
    }
    out.description = takeText(atspi_accessible_get_description(element, nullptr));
    out.roleName = takeText(atspi_accessible_get_localized_role_name(element, nullptr));
    return out;
}

std::optional<FocusedFieldReader::Application> readOnThisThread(qint64 pid, Clock::time_point deadline)
{
    // Set up once per process, on the first read. That read runs on the reader's one thread, like
    // every later call.
    static const bool ready = [] {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") && qEnvironmentVariableIsEmpty("AT_SPI_BUS_ADDRESS"))
            return false;
        // 0: ready; 1: set up earlier in this process. Anything else (2: no
        // accessibility bus, or its socket is gone) must end here: libatspi
        // aborts the process on its next call without a bus.
        if (const int status = atspi_init(); status != 0 && status != 1)
            return false;
        // Both timeouts are lowered so that a program that does not answer holds each call for a
        // quarter of a second at most.
        atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs);
        return true;
    }();
    if (!ready)
        return std::nullopt;

    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop)
        return std::nullopt;
    std::optional<FocusedFieldReader::Application> result;
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop, &error);
    // The error is only freed; the loop relies on the count that was returned.
    if (error)
        g_error_free(error);
    // The loop ends at the first application whose process id is `pid`, or when the deadline
    // passes. A matching application with no focused element still gives a result that carries
    // only its name.
    for (gint i = 0; i < count && !result && Clock::now() < deadline; ++i) {
        AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!application)
            continue;
        if (qint64(atspi_accessible_get_process_id(application, nullptr)) == pid) {
            atspi_accessible_clear_cache(application); // states change without us hearing of it
            FocusedFieldReader::Application app;
            app.name = takeText(atspi_accessible_get_name(application, nullptr)).value_or(QString());
            AtspiAccessible* focused = focusedByCollection(application);
            // The application's own search is tried first; the budgeted tree walk is used only
            // when that finds nothing.
            if (!focused) {
                int budget = kSearchBudget;
                focused = focusedBySearch(application, budget, deadline);
            }
            if (focused) {
                app.focused = describe(focused);
                g_object_unref(focused);
            }
            result = app;
        }
        g_object_unref(application);
    }
    g_object_unref(desktop);
    return result;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const FocusedFieldModule::Entry* orvane_accessibility_module()
{
    // The entry is a static, so the pointer handed out stays valid for as long as the module is
    // mapped.
    static const FocusedFieldModule::Entry entry{FocusedFieldModule::kInterfaceVersion, &readOnThisThread};
    return &entry;
}
