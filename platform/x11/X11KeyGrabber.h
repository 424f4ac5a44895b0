#pragma once
#include "platform/GlobalKeyGrabber.h"

#include <QObject>
#include <QPointer>

typedef struct _XDisplay Display;
class QSocketNotifier;

// XGrabKey on the root window for combinations, XInput2 raw key events for
// watched keys, on an Xlib connection of its own read by the main loop.
class X11KeyGrabber : public GlobalKeyGrabber {
public:
    explicit X11KeyGrabber(QByteArray displayName);
    ~X11KeyGrabber() override;

    bool open(EventHandler handler) override;
    void close() override;
    bool isOpen() const override { return m_display != nullptr; }
    GrabResult grab(const Combo& combo) override;
    void ungrab(const Combo& combo) override;
    void ungrabAndWait(const Combo& combo) override;
    bool watchKey(std::optional<quint16> keyCode) override;

private:
    struct Masks {
        unsigned shift = 0, control = 0, option = 0, command = 0, capsLock = 0, numLock = 0;
    };
    void readModifierMap();
    unsigned toX(quint64 flags) const;
    quint64 fromX(unsigned state) const;
    int grabVariants(const Combo& combo);
    void drain();
    void drainEvents();
    void drainSoon();
    void variants(const Combo& combo, const std::function<void(int keycode, unsigned mods)>& each) const;
    // Asks the server to let every variant of `combo` go (not flushed).
    void requestUngrab(const Combo& combo);

    QByteArray m_displayName;
    Display* m_display = nullptr;
    unsigned long m_root = 0;
    int m_xiOpcode = -1;
    Masks m_masks;
    std::optional<int> m_watched;
    EventHandler m_handler;
    QSocketNotifier* m_notifier = nullptr;
};
