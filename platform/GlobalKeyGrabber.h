#pragma once
// System-wide keys: takes chosen key combinations away from every other
// application (their presses come here instead) and watches single keys
// without taking them. Keys and modifiers are virtual key codes and the
// 0x20000/0x40000/0x80000/0x100000 bits; Caps Lock shows as 0x10000.

#include <QByteArray>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>

class GlobalKeyGrabber {
public:
    enum class EventType { keyDown, keyUp, watchedDown, watchedUp };
    struct Event {
        EventType type;
        // None for a key the key-code table does not know.
        std::optional<quint16> keyCode;
        quint64 flags = 0;
        int nativeKeyCode = 0;
        // A watched key the layout makes AltGr (it types characters).
        bool altGr = false;
    };
    struct Combo {
        quint16 keyCode;
        quint64 modifiers = 0;
        // Taken whatever modifiers are held: each modifier set on its own, so
        // the sets another program holds are skipped and the rest still taken.
        bool anyModifiers = false;
        friend bool operator==(const Combo&, const Combo&) = default;
    };
    enum class GrabResult { grabbed, taken, noSuchKey, failed };
    using EventHandler = std::function<void(const Event&)>;

    virtual ~GlobalKeyGrabber() = default;

    // Connects; events then arrive on the calling (main) thread's event loop.
    virtual bool open(EventHandler handler) = 0;
    // Releases every grab and watch.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Lock-key states (Caps Lock, Num Lock) never affect a match.
    virtual GrabResult grab(const Combo& combo) = 0;
    virtual void ungrab(const Combo& combo) = 0;
    // As ungrab(), returning once the keys are free for other clients (a
    // probe's grab must be gone before anyone asks for the same keys).
    virtual void ungrabAndWait(const Combo& combo) { ungrab(combo); }
    // Reports presses and releases of one key without taking it (none: stop watching).
    virtual bool watchKey(std::optional<quint16> keyCode) = 0;

    // The X11 implementation on `displayName` (empty: $DISPLAY).
    static std::unique_ptr<GlobalKeyGrabber> createX11(const QByteArray& displayName = {});
};
