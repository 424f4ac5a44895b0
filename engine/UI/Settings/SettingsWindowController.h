#pragma once
// The Settings window: a new form each time it is opened, in a titled,
// closable window of fixed width, as tall as its form up to what the screen
// leaves (the form scrolls beyond). Opening it while one is open brings the open
// one forward instead, so two forms never write the same keys. A reopened
// window comes back where the user left the last one, kept within the
// screens there are now. Main thread only.

#include "UI/Settings/SettingsViewModel.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;
class QScreen;
class QWindow;
class MenuBarPill;
class QQuickWindow;

class SettingsWindowController : public QObject {
    Q_OBJECT
public:
    static constexpr int kWidth = 420;

    struct Parts {
        SettingsViewModel::Parts form;
        // Asked for when the window first opens.
        std::function<QQmlEngine&()> qml;
        QUrl view;
        // Where the pill is (null while hidden): the window opens clear of it.
        std::function<QRect()> pillFrame;

        // The engine's stores, `pill` and the history; `qml` and `pill` not
        // owned. `suppressShortcut` sets the engine's shortcut aside while a field records.
        static Parts desktop(std::function<QQmlEngine&()> qml, MenuBarPill& pill, std::function<void(bool)> suppressShortcut);
        static Parts desktop(QQmlEngine& qml, MenuBarPill& pill, std::function<void(bool)> suppressShortcut);
    };

    explicit SettingsWindowController(Parts services, QObject* parent = nullptr);
    ~SettingsWindowController() override;

    // Where the keyboard is when the form shows: on Save, or on the shortcut
    // field, scrolled into view (to mend a clash the panel reported).
    enum class Focus { save, shortcut };

    // Shows a freshly loaded form, or raises the one already open. `onSave`:
    // what the engine does after a save of this form (re-read its settings).
    void open(std::function<void()> onSave = {}, Focus focus = Focus::save);
    void close();
    bool isOpen() const;

    QQuickWindow* window() const { return m_window.get(); }
    SettingsViewModel* viewModel() const { return m_viewModel.get(); }

    // Where a window of `size` opens: at the remembered place when it lies on
    // one of `screens` (moved inside that screen where it reaches past it),
    // else centred on the first screen.
    static QPoint placement(const std::optional<QPoint>& remembered, QSize size, const QList<QRect>& screens);

signals:
    // The window was built and shown (a new form).
    void opened();

private:
    // The room for the window's content on `screen`, clear of the pill.
    QRect roomOn(const QScreen& screen, const QWindow& window) const;
    void fitToRoom(QQuickWindow& window) const;

    void discard();

    Parts m_services;
    std::unique_ptr<SettingsViewModel> m_viewModel;
    std::unique_ptr<QQuickWindow> m_window;
    // Where the last window was when it went.
    std::optional<QPoint> m_lastPosition;
};
