#pragma once
// A microphone permission the test decides, with the requests it was asked.
#include "platform/MicrophoneAuthorization.h"

#include <functional>
#include <vector>

class FakeMicrophone : public MicrophoneAuthorization {
public:
    Status status = Status::authorized;
    std::vector<std::function<void(bool)>> requests;
    Status authorizationStatus() override { return status; }
    void requestAccess(std::function<void(bool)> completion) override { requests.push_back(std::move(completion)); }
};
