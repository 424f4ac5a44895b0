// The real engine program with the fake proxy: the requests of its start (the
// proxy's probe, the device's registration, the on-device model's download)
// go out once it is ready, so loading the HTTP library and opening the first
// connections never share the CPU, or the memory map, with the main thread's
// start. Each request, as it arrives, finds "OrvaneEngine ready!" already in
// the engine's log (which it writes line by line, unbuffered).

#include "Helpers/Settings/AppSettings.h"
#include "support/DesktopEngineStage.h"
#include "support/EngineProcess.h"
#include "support/WaitUntil.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

struct Arrivals {
    std::atomic<int> all{0};
    std::atomic<int> beforeReady{0};
};

TEST(EngineRequestsAfterReady, TheStartsRequestsGoOutOnceTheEngineIsReady)
{
    DesktopEngineStage stage;
    if (const QString missing = stage.missingPart(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    ASSERT_TRUE(stage.bus.isRunning());
    const auto arrivals = std::make_shared<Arrivals>();
    stage.proxy.setHandler([arrivals](const FakeRequest& r) {
        ++arrivals->all;
        if (!EngineProcess::logMessages().contains(QStringLiteral("OrvaneEngine ready!")))
            ++arrivals->beforeReady;
        if (r.path == "/register-device")
            return FakeReply::json(R"({"token":"ovd_after_ready_0123456789"})");
        return FakeReply::json("{}");
    });
    ASSERT_TRUE(stage.proxy.start());
    QFile::remove(AppSettings::defaultFilePath());
    stage.writeDictationSettings();
    QFile::remove(EngineProcess::debugLogPath());

    ASSERT_TRUE(stage.startEngine(true));
    ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("OrvaneEngine ready!"), 30000))
        << stage.engine->output().toStdString();
    // The probe and the registration both came, and the token was taken.
    ASSERT_TRUE(waitUntil([] {
        return !EngineProcess::logMessages().filter(QStringLiteral("Device token ready: ovd_afte")).isEmpty();
    }, 20000)) << EngineProcess::logMessages().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(stage.proxy.requestsTo("/register-device").empty());
    EXPECT_GE(arrivals->all.load(), 2) << stage.proxy.requestedPaths().join(' ').toStdString();
    EXPECT_EQ(arrivals->beforeReady.load(), 0) << stage.proxy.requestedPaths().join(' ').toStdString();
    EXPECT_TRUE(stage.finish(HasFailure()));
}

} // namespace
