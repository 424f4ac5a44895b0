/*
 * Tests PopoverViewModel against a temporary settings store. It checks that the model starts on
 * the stored microphone, and that refreshing the device list or selection writes nothing while an
 * explicit choice stores the UID, clears the error and fires the reload callback. It also checks
 * that conflict banners follow severity, that row actions look entries up by id, and that usage
 * counts are grouped for the default locale. Each test builds its model from the fixture's
 * TempHistory, and some read the file back through a separate Defaults reader. Callbacks like
 * onMicChanged and onRetryEntry are assignable members, so tests wire them after construction and
 * count calls.
 */
#include "UI/StatusBar/PopoverViewModel.h"
#include "support/TempHistory.h"

#include <QLocale>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
class PopoverViewModelTest : public ::testing::Test {
protected:
    // What the settings file holds, as another process would read it.
    QVariant stored(const QString& key) const
    {
        // A second Defaults opened on the same file path, so a value counts only once it is in the
        // file, not merely held by the fixture's own instance.
        Defaults reader(stores.defaults.filePath());
        return reader.object(key);
    }
    TempHistory stores;
    // The first device has the empty UID of the system default, so the empty id maps to index 0,
    // usb-1 to 1 and bt-2 to 2, the indexes the tests expect.
    const QList<AudioInputDevice> devices{{QString(), QStringLiteral("System Default (Built-in)")},
                                          {QStringLiteral("usb-1"), QStringLiteral("USB Mic")},
                                          {QStringLiteral("bt-2"), QStringLiteral("Headset")}};
};
} // namespace

TEST_F(PopoverViewModelTest, StartsOnTheStoredMicrophone)
{
    // With nothing stored, the selected UID is the empty string, the same id the system default
    // uses.
    EXPECT_EQ(PopoverViewModel(stores.settings).selectedDeviceUID(), QString());
    stores.settings.setAudioInputDeviceUID(QStringLiteral("usb-1"));
    PopoverViewModel vm(stores.settings);
    EXPECT_EQ(vm.selectedDeviceUID(), QStringLiteral("usb-1"));
    EXPECT_EQ(vm.selectedDeviceIndex(), -1) << "no list yet: nothing selected";
    // Once the list arrives, the stored usb-1 is found at position 1.
    vm.setAudioDevices(devices);
    EXPECT_EQ(vm.selectedDeviceIndex(), 1);
}

TEST_F(PopoverViewModelTest, RefreshingTheListOrSelectionStoresNothing)
{
    stores.settings.setAudioInputDeviceUID(QStringLiteral("usb-1"));
    stores.settings.setMicrophoneError(true);
    // Flushed before the model exists, so the file holds usb-1 and the error flag as the baseline
    // the assertions compare against.
    stores.defaults.synchronize();
    PopoverViewModel vm(stores.settings);
    int micChanged = 0;
    // Counts reload requests; a refresh must cause none.
    vm.onMicChanged = [&] { ++micChanged; };

    // What the status bar does at each opening, with a device that went away and came back.
    vm.setAudioDevices(devices);
    vm.setSelectedDeviceUID(QStringLiteral("bt-2"));
    // Shrinking the list to the system default alone hides bt-2, and the selection then moves to
    // the empty id, still without being stored.
    vm.setAudioDevices(devices.mid(0, 1));
    vm.setSelectedDeviceUID(QString());
    vm.setShowMicWarning(true);

    // The stored UID stays usb-1 even though the model last showed bt-2 and then the default.
    EXPECT_EQ(stored(QStringLiteral("audioInputDeviceUID")).toString(), QStringLiteral("usb-1"));
    EXPECT_TRUE(stored(QStringLiteral("microphoneError")).toBool());
    EXPECT_EQ(micChanged, 0);
}

TEST_F(PopoverViewModelTest, PickingAMicrophoneStoresItClearsTheErrorAndReloads)
{
    // The error starts set so the test can see choosing a microphone clear it.
    stores.settings.setMicrophoneError(true);
    PopoverViewModel vm(stores.settings);
    vm.setAudioDevices(devices);
    vm.setShowMicWarning(true);
    int micChanged = 0;
    vm.onMicChanged = [&] { ++micChanged; };
    QSignalSpy indexSpy(&vm, &PopoverViewModel::selectedDeviceIndexChanged);

    vm.chooseMicrophone(QStringLiteral("bt-2"));
    EXPECT_EQ(stored(QStringLiteral("audioInputDeviceUID")).toString(), QStringLiteral("bt-2"));
    EXPECT_FALSE(stored(QStringLiteral("microphoneError")).toBool());
    EXPECT_FALSE(vm.showMicWarning());
    EXPECT_EQ(vm.selectedDeviceIndex(), 2);
    // Before the choice the empty stored UID put the index at 0; moving to 2 emits exactly once.
    EXPECT_EQ(indexSpy.count(), 1);
    EXPECT_EQ(micChanged, 1);

    // The system default is the empty id; without a reload action the choice is only stored.
    vm.onMicChanged = nullptr;
    // Choosing the empty id selects the system default at index 0; with onMicChanged cleared no
    // reload is requested.
    vm.chooseMicrophone(QString());
    EXPECT_TRUE(stored(QStringLiteral("audioInputDeviceUID")).toString().isEmpty());
    EXPECT_TRUE(stored(QStringLiteral("audioInputDeviceUID")).isValid()) << "stored, not removed";
    EXPECT_EQ(vm.selectedDeviceIndex(), 0);
}

TEST_F(PopoverViewModelTest, ConflictMessageFollowsSeverity)
{
    PopoverViewModel vm(stores.settings);
    QSignalSpy spy(&vm, &PopoverViewModel::shortcutConflictChanged);
    EXPECT_TRUE(vm.conflictMessage().isEmpty());
    const struct {
        ConflictSeverity severity;
        QString message;
    } cases[] = {
        // A grab held elsewhere: X does not say whose; the sentence begins with a capital.
        {ConflictSeverity::blocked, QStringLiteral("Another application uses Super+Space \u2014 shortcut won't work")},
        {ConflictSeverity::likely, QStringLiteral("Another application may conflict with Super+Space")},
        {ConflictSeverity::possible, QStringLiteral("Another application may conflict with Super+Space")},
    };
    for (const auto& c : cases) {
        // The same conflict under three severities: only blocked gets the "won't work" sentence,
        // while likely and possible share one.
        vm.setShortcutConflict(ShortcutConflict{QStringLiteral("Super+Space"), ShortcutConflict::kHeldElsewhere, c.severity, {}});
        EXPECT_EQ(vm.conflictMessage(), c.message);
    }
    // One emission per call, three in all, even though the last two calls leave the message
    // unchanged.
    EXPECT_EQ(spy.count(), 3);

    // "Fix in Settings" opens Settings, then the banner goes.
    QStringList calls;
    // The callback looks at the banner while it runs; recording "settings" shows Settings opens
    // before the conflict is cleared.
    vm.onOpenSettings = [&] { calls << (vm.conflictMessage().isEmpty() ? "settings, banner gone" : "settings"); };
    vm.fixConflictInSettings();
    EXPECT_EQ(calls, QStringList{"settings"});
    EXPECT_TRUE(vm.conflictMessage().isEmpty());
}

TEST_F(PopoverViewModelTest, RowActionsFindTheirEntryById)
{
    const HistoryEntry kept = stores.add(QStringLiteral("a"), QStringLiteral("hello there"), TempHistory::Status::success, true);
    const HistoryEntry failed = stores.add(QStringLiteral("b"), QStringLiteral("(Transcription failed)"), TempHistory::Status::failed, true);
    PopoverViewModel vm(stores.settings);
    // The rows below come back with the later-added failed entry first.
    vm.setRecentEntries(stores.history->getRecent(5));

    QStringList copied;
    QList<HistoryEntry> retried;
    vm.onCopyHistoryItem = [&](const QString& text) { copied << text; };
    // canRetry reflects whether onRetryEntry is set, and retryEntry does nothing while it is
    // unset.
    EXPECT_FALSE(vm.canRetry());
    vm.retryEntry(failed.id); // not wired: nothing
    vm.onRetryEntry = [&](const HistoryEntry& e) { retried << e; };
    EXPECT_TRUE(vm.canRetry());

    vm.copyEntry(kept.id);
    // Unknown ids are ignored by both actions, so each callback fires once.
    vm.copyEntry(QStringLiteral("gone"));
    vm.retryEntry(failed.id);
    vm.retryEntry(QStringLiteral("gone"));
    EXPECT_EQ(copied, QStringList{"hello there"});
    ASSERT_EQ(retried.size(), 1);
    EXPECT_EQ(retried[0], failed);

    const QVariantList rows = vm.recentRows();
    ASSERT_EQ(rows.size(), 2);
    // shownText drops the parentheses around the failure placeholder.
    EXPECT_EQ(rows[0].toMap().value("shownText").toString(), QStringLiteral("Transcription failed"));
    EXPECT_EQ(rows[1].toMap().value("shownText").toString(), QStringLiteral("hello there"));
}

TEST_F(PopoverViewModelTest, UsageWordsAreGroupedForTheLocale)
{
    PopoverViewModel vm(stores.settings);
    // Saved here and restored at the end so the process-wide default locale does not carry into
    // later tests.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    vm.setUsage(1234, QStringLiteral("22 min"));
    EXPECT_EQ(vm.usageWords(), QStringLiteral("1,234"));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    vm.setUsage(1234567, QStringLiteral("22 min"));
    // The German locale groups by period, so 1234567 reads 1.234.567.
    EXPECT_EQ(vm.usageWords(), QStringLiteral("1.234.567"));
    EXPECT_EQ(vm.usageTimeSaved(), QStringLiteral("22 min"));
    QLocale::setDefault(before);
}
