// The user's API key refused by the service (the local fake answering 401 to
// the real upload client): from then on the panel's status, the status item's
// tooltip and Settings beside the key field name the cause and where to fix
// it, until a request with that key succeeds or the key is changed.

#include "Core/Upload/TranscriptionService.h"
#include "UI/StatusBar/PopoverPanel.h"
#include "UI/StatusBar/PopoverViewModel.h"
#include "UI/StatusBar/TrayStatusBarController.h"
#include "platform/StatusItem.h"
#include "support/fake/FakeAccessibilityTrust.h"
#include "support/FakeKeychain.h"
#include "support/fake/FakeMicrophone.h"
#include "support/FakeProxy.h"
#include "support/QmlScene.h"
#include "support/QuickItems.h"
#include "support/SettingsWindowStage.h"
#include "support/StatusBarStage.h"
#include "support/TestAudio.h"
#include "support/WaitUntil.h"

#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace {

const QString kRefused = QStringLiteral("API key refused \u2014 check it in Settings");
const QString kNotice = QStringLiteral("The service refused this API key. Check it or paste a new one, then Save.");

FakeReply refusal()
{
    return FakeReply::json(R"({"error":{"message":"Invalid API Key","type":"invalid_request_error"}})", 401);
}

// One upload with `key` to the fake, from a worker as a dictation sends it.
void uploadWith(FakeProxy& service, const QString& key)
{
    TranscriptionService client;
    client.setApiKey(key);
    client.setApiBaseURL(service.baseUrl() + QStringLiteral("/openai/v1/audio/transcriptions"));
    auto done = std::async(std::launch::async, [&client] {
        return client.transcribe(TestAudio::wav(TestAudio::tone(0.5)), QStringLiteral("wav"), 10.0).ok();
    });
    // The main thread keeps turning meanwhile: the refusal's signal comes on it.
    ASSERT_TRUE(waitUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000));
    done.get();
}

class RefusedApiKey : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "needs a display";
        // Everything else a dictation needs is there: only the key can stop it.
        AccessibilityTrust::setShared(&trust);
        MicrophoneAuthorization::setShared(&microphone);
        service.setHandler([this](const FakeRequest&) { return accept ? FakeReply::json(R"({"text":"hello"})") : refusal(); });
        ASSERT_TRUE(service.start());
    }
    void TearDown() override
    {
        MicrophoneAuthorization::setShared(nullptr);
        AccessibilityTrust::setShared(nullptr);
    }

    FakeAccessibilityTrust trust;
    FakeMicrophone microphone;
    FakeProxy service;
    std::atomic<bool> accept{false};
    ScopedFakeKeychain keychain;
};

TEST_F(RefusedApiKey, ThePanelAndTooltipNameItUntilTheKeyWorksOrChanges)
{
    QmlScene scene;
    StatusBarStage stage(scene.engine());
    TrayStatusBarController& controller = stage.controller();
    ASSERT_TRUE(stage.stores.settings.setApiKey(QStringLiteral("gsk_wrong_key_0123456789")));
    controller.togglePopover();
    const QString before = controller.popoverViewModel().readinessText();
    ASSERT_EQ(before, QStringLiteral("Ready"));

    uploadWith(service, QStringLiteral("gsk_wrong_key_0123456789"));
    EXPECT_TRUE(waitUntil([&] { return controller.popoverViewModel().readinessText() == kRefused; }))
        << controller.popoverViewModel().readinessText().toStdString();
    EXPECT_EQ(controller.statusItem().toolTip(), QStringLiteral("Orvane - ") + kRefused);
    QmlScene::saveShot(QmlScene::grab(controller.panel().window()), QStringLiteral("panel-api-key-refused"));
    // Said again each time the panel opens, not once.
    controller.togglePopover();
    controller.togglePopover();
    EXPECT_EQ(controller.popoverViewModel().readinessText(), kRefused);

    // The same key taken by the service: the status goes back.
    accept = true;
    uploadWith(service, QStringLiteral("gsk_wrong_key_0123456789"));
    EXPECT_TRUE(waitUntil([&] { return controller.popoverViewModel().readinessText() == before; }))
        << controller.popoverViewModel().readinessText().toStdString();

    // Refused again, then another key stored: that key has not been refused.
    accept = false;
    uploadWith(service, QStringLiteral("gsk_wrong_key_0123456789"));
    ASSERT_TRUE(waitUntil([&] { return controller.popoverViewModel().readinessText() == kRefused; }));
    ASSERT_TRUE(stage.stores.settings.setApiKey(QStringLiteral("gsk_new_key_9876543210")));
    controller.togglePopover();
    controller.togglePopover();
    EXPECT_EQ(controller.popoverViewModel().readinessText(), before);
    EXPECT_NE(controller.statusItem().toolTip(), QStringLiteral("Orvane - ") + kRefused);
}

TEST_F(RefusedApiKey, SettingsSaysSoBesideTheKeyField)
{
    SettingsWindowParts parts;
    parts.defaults = std::make_unique<Defaults>(parts.dir.path() + QStringLiteral("/engine.json"));
    parts.settings = std::make_unique<AppSettings>(*parts.defaults, QStringList{QStringLiteral("OrvaneEngine")});
    ASSERT_TRUE(parts.settings->setApiKey(QStringLiteral("gsk_refused_in_settings_01")));
    uploadWith(service, QStringLiteral("gsk_refused_in_settings_01"));

    parts.controller = std::make_unique<SettingsWindowController>(
        settingsWindowServices(*parts.settings, parts.devices, parts.detector, parts.scene.engine()));
    parts.controller->open([] {});
    QQuickWindow* window = parts.controller->window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, scaledWaitMs(5000)));
    QQuickItem* notice = findItem(window, QStringLiteral("apiKeyRefused"));
    ASSERT_TRUE(waitUntil([&] { return shown(notice); })) << "the refusal beside the field";
    EXPECT_EQ(textOf(notice), kNotice);
    // Right under the key field.
    QQuickItem* field = findItem(window, QStringLiteral("apiKeyField"));
    ASSERT_NE(field, nullptr);
    EXPECT_LT(field->mapToScene({0, 0}).y(), notice->mapToScene({0, 0}).y());
    QmlScene::saveShot(QmlScene::grab(window), QStringLiteral("settings-api-key-refused"));

    // Another key typed in: the service has not refused that one.
    parts.controller->viewModel()->setApiKey(QStringLiteral("gsk_another_key_02"));
    EXPECT_TRUE(waitUntil([&] { return !shown(notice); }));
}

} // namespace
