#pragma once
#include "platform/ShortcutGrabProbe.h"

#include "platform/GlobalKeyGrabber.h"

#include <memory>
#include <mutex>

// Grabs the combination through a key grabber of its own: the server refuses
// (BadAccess) when another client holds it; a grab that succeeds is released
// at once. Same key table and modifier map as the shortcut itself.
class X11ShortcutGrabProbe : public ShortcutGrabProbe {
public:
    bool isTakenByAnotherClient(std::uint16_t keyCode, std::uint64_t modifiers) override;

private:
    std::mutex m_mutex;
    std::unique_ptr<GlobalKeyGrabber> m_grabber;
};
