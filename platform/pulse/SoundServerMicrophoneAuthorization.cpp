/*
 * Gives the desktop sound server a microphone authorization that reports authorized and grants
 * every request, unless another was installed with setShared(); a request's answer is delivered
 * through Dispatch on the main thread.
 */
#include "platform/MicrophoneAuthorization.h"

#include "platform/Dispatch.h"
#include "platform/SharedInstance.h"

namespace {
// Any program of the user's session may open the sound server's sources.
class SoundServerMicrophoneAuthorization : public MicrophoneAuthorization {
public:
    Status authorizationStatus() override { return Status::authorized; }
    void requestAccess(std::function<void(bool)> completion) override
    {
        Dispatch::runOnMain([completion = std::move(completion)] { completion(true); });
    }
};

SharedInstance<MicrophoneAuthorization> installed;
} // namespace

MicrophoneAuthorization& MicrophoneAuthorization::shared()
{
    static SoundServerMicrophoneAuthorization desktop;
    return installed.get(desktop);
}

void MicrophoneAuthorization::setShared(MicrophoneAuthorization* authorization) { installed.set(authorization); }
