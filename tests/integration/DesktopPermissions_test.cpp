// The desktop's own answers: X11 trust, the microphone, the Accessibility reset.
#include "Helpers/Permissions/Permissions.h"
#include "platform/AccessibilityTrust.h"
#include "platform/MicrophoneAuthorization.h"
#include "support/WaitUntil.h"

#include <QByteArray>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace {
// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // Keeps a copy of any existing value before overwriting it, because the pointer from getenv
    // may be invalidated by the setenv or unsetenv that follows; a null value removes the variable
    // for the scope.
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = QByteArray(old);
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Puts back the saved value, or unsets the variable when there was none before, so a variable
    // that was absent stays absent after the scope.
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->constData(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Only the pointer is stored, so the name must outlive the guard; the string literals passed
    // here do.
    const char* m_name;
    std::optional<QByteArray> m_old;
};

TEST(X11AccessibilityTrust, trustedOnAnXDisplayWithInputAndTestExtensionsOnly)
{
    // Without an X display the trust checks below cannot succeed, so the test is skipped rather
    // than failed.
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X display";
    AccessibilityTrust& trust = AccessibilityTrust::shared();
    EXPECT_TRUE(trust.isProcessTrusted());
    EXPECT_TRUE(trust.isProcessTrustedWithPrompt());
    {
        // With a Wayland session named and no X display, trust is expected to be refused.
        ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
        ScopedEnv noX("DISPLAY", nullptr);
        EXPECT_FALSE(trust.isProcessTrusted());
    }
    {
        // An X display that cannot be reached is expected to be refused too.
        ScopedEnv gone("DISPLAY", ":4093");
        EXPECT_FALSE(trust.isProcessTrusted());
    }
    // Once both scopes have restored the environment, trust is granted again, so the earlier
    // refusals were not cached.
    EXPECT_TRUE(trust.isProcessTrusted());
    EXPECT_FALSE(trust.resetEntry(QStringLiteral("com.kestrelworks.orvane.engine")));
}

TEST(DesktopMicrophone, isAuthorisedAndAnswersARequestLaterOnTheMainThread)
{
    // The microphone is expected to be already authorised on this desktop, with no prompt needed.
    EXPECT_EQ(MicrophoneAuthorization::shared().authorizationStatus(), MicrophoneAuthorization::Status::authorized);
    std::optional<bool> answer;
    Permissions::requestMicrophone([&answer](bool granted) { answer = granted; });
    EXPECT_FALSE(answer.has_value()); // never inside the call
    // The answer must arrive within 2000 ms, after the request call has returned.
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 2000));
    EXPECT_TRUE(*answer);
}
} // namespace
