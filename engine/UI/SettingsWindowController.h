#pragma once
// The Settings window: a new form each time it is opened, in a titled,
// closable window of fixed size. Opening it while one is open brings the open
// one forward instead, so two forms never write the same keys. Main thread only.

#include "UI/ViewModels/SettingsViewModel.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>

class QQmlEngine;
class QQuickWindow;

class SettingsWindowController : public QObject {
    Q_OBJECT
public:
    static constexpr int kWidth = 420;

    struct Services {
        SettingsViewModel::Services form;
        QQmlEngine* qml = nullptr;
        QUrl view;

        // The engine's stores, its pill and the history; `qml` not owned.
        static Services live(QQmlEngine& qml);
    };

    explicit SettingsWindowController(Services services, QObject* parent = nullptr);
    ~SettingsWindowController() override;

    // Shows a freshly loaded form, or raises the one already open. `onSave`:
    // what the engine does after a save of this form (re-read its settings).
    void open(std::function<void()> onSave = {});
    void close();
    bool isOpen() const;

    QQuickWindow* window() const { return m_window.get(); }
    SettingsViewModel* viewModel() const { return m_viewModel.get(); }

signals:
    // The window was built and shown (a new form).
    void opened();

private:
    void discard();

    Services m_services;
    std::unique_ptr<SettingsViewModel> m_viewModel;
    std::unique_ptr<QQuickWindow> m_window;
};
