#pragma once
// The frameless window that drops from the status item and hosts the popover.
// Its QML sizes it to the popover's content; PanelPlacement puts it on screen.
// Like a menu it stays out of taskbars and pagers, holds the pointer while it
// is shown, and closes on a click anywhere outside it (the desktop included),
// when it loses activation, and when its view hides it (Escape). Main thread only.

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
    // The panel lost activation, was clicked outside or hidden by its view, and closed.
    void deactivated();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void closeByDeactivation();
    void onActiveChanged();
    void onVisibleChanged(bool visible);
    void onSizeChanged();
    void onMoved();

    // Moves put right in one showing, at most.
    static constexpr int kMaxCorrections = 4;

    std::unique_ptr<QQuickWindow> m_window;
    QRect m_available;
    // Where this showing placed the panel (kept through resizes).
    QRect m_frame;
    int m_corrections = 0;
    bool m_wasActive = false;
    bool m_pointerHeld = false;
    std::int64_t m_deactivatedAtMs = -1;
};
