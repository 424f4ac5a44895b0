#pragma once
// The frameless window that drops from the status item and hosts the popover.
// Its QML sizes it to the popover's content; PanelPlacement puts it on screen,
// and it closes when it loses activation (the user clicked elsewhere). Main
// thread only.

#include <QObject>
#include <QQuickWindow>
#include <QRect>
#include <QUrl>
#include <cstdint>
#include <memory>

class QQmlEngine;

class PopoverPanel : public QObject {
    Q_OBJECT
public:
    // A click on the status item closes the panel by taking activation away,
    // and then arrives as an activation: within this time it must not reopen it.
    static constexpr std::int64_t kReopenGuardMs = 300;

    // `viewModel` is handed to the document's "viewModel" property.
    PopoverPanel(QQmlEngine& engine, const QUrl& document, QObject* viewModel, QObject* parent = nullptr);
    ~PopoverPanel() override;

    // False when the popover's document did not load: nothing can be shown.
    bool exists() const { return m_window != nullptr; }
    bool isVisible() const;
    // Places the panel for `anchor` inside `available`, shows it and asks for activation.
    void showUnder(const QRect& anchor, const QRect& available);
    void close();
    // The panel closed itself because it lost activation less than kReopenGuardMs ago.
    bool justClosedByDeactivation() const;

    QQuickWindow* window() { return m_window.get(); }

signals:
    // The panel lost activation and closed.
    void deactivated();

private:
    void onActiveChanged();
    void onSizeChanged();

    std::unique_ptr<QQuickWindow> m_window;
    QRect m_available;
    bool m_wasActive = false;
    std::int64_t m_deactivatedAtMs = -1;
};
