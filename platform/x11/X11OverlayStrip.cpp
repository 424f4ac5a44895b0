// A child window of the parent's own X window, on Qt's display connection.
// Qt makes, places and maps it and keeps pointer events going to the parent
// (an empty input shape); its pixels are sent here with PutImage, which the
// connection serialises against Qt's own requests from any thread.
#include "platform/OverlayStrip.h"

#include <QExposeEvent>
#include <QGuiApplication>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// A Qt child window whose only addition is passing expose events to the handler set through
// setOnExposed.
class StripWindow : public QWindow {
public:
    explicit StripWindow(QWindow& parent) : QWindow(&parent) {}
    std::function<void()> onExposed;

protected:
    void exposeEvent(QExposeEvent*) override
    {
        if (isExposed() && onExposed)
            onExposed();
    }
};

// Pixels go out as 32 bits, least significant byte first: what a
// premultiplied ARGB image holds on this machine.
bool takesArgbImages(xcb_connection_t* connection, std::uint8_t depth)
{
    // Checks LSB-first byte order and depth 24 or 32, then that the pixmap format for that depth
    // uses 32 bits per pixel. A depth not in the list gives false.
    const xcb_setup_t* setup = xcb_get_setup(connection);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || (depth != 24 && depth != 32))
        return false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == depth)
            return it.data->bits_per_pixel == 32;
    return false;
}

class X11OverlayStrip final : public OverlayStrip {
public:
    X11OverlayStrip(QWindow& parent, xcb_connection_t* connection)
        : m_connection(connection)
        , m_window(std::make_unique<StripWindow>(parent))
    {
        // The window is created now so that open() can read its native id straight away.
        m_window->setFormat(parent.format());
        m_window->setFlags(Qt::WindowTransparentForInput);
        m_window->create();
    }

    // The GC and id are cleared under the mutex, so a put on another thread either finishes first
    // or sees m_gc as 0 and returns. The window is destroyed only afterwards.
    ~X11OverlayStrip() override
    {
        {
            QMutexLocker lock(&m_mutex);
            if (m_gc)
                xcb_free_gc(m_connection, m_gc);
            m_id = 0;
            m_gc = 0;
        }
        m_window.reset();
    }

    bool open()
    {
        m_id = xcb_window_t(m_window->winId());
        if (!m_id)
            return false;
        // A round trip for the window's actual depth, which every PutImage below must match.
        xcb_get_geometry_reply_t* reply =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_id), nullptr);
        if (!reply)
            return false;
        m_depth = reply->depth;
        std::free(reply);
        if (!takesArgbImages(m_connection, m_depth))
            return false;
        // One GC with default values, made against the window and used for every put.
        m_gc = xcb_generate_id(m_connection);
        xcb_create_gc(m_connection, m_gc, m_id, 0, nullptr);
        return true;
    }

    void setGeometry(const QRect& rect) override
    {
        // Setters act only on a change, so repeated calls send no requests.
        if (m_window->geometry() != rect)
            m_window->setGeometry(rect);
    }
    QRect geometry() const override { return m_window->geometry(); }
    void setVisible(bool visible) override
    {
        if (m_window->isVisible() != visible)
            m_window->setVisible(visible);
    }
    qreal devicePixelRatio() const override { return m_window->devicePixelRatio(); }
    void setOnExposed(std::function<void()> handler) override { m_window->onExposed = std::move(handler); }

    void put(const QImage& image, QPoint at) override
    {
        // Rows must have no padding, because sizeInBytes is sent as the whole payload: a
        // 100-pixel-wide image needs exactly 400 bytes per line.
        if (image.isNull() || image.format() != QImage::Format_ARGB32_Premultiplied
            || image.bytesPerLine() != image.width() * 4)
            return;
        QMutexLocker lock(&m_mutex);
        if (!m_gc)
            return;
        // Size and position are cut to X's 16-bit fields. The position is relative to the strip
        // window.
        xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_id, m_gc, std::uint16_t(image.width()),
                      std::uint16_t(image.height()), std::int16_t(at.x()), std::int16_t(at.y()), 0, m_depth,
                      std::uint32_t(image.sizeInBytes()), image.constBits());
        // Flushed here so the pixels go out now rather than at Qt's next flush.
        xcb_flush(m_connection);
    }

private:
    xcb_connection_t* m_connection;
    std::unique_ptr<StripWindow> m_window;
    QMutex m_mutex;
    xcb_window_t m_id = 0;
    xcb_gcontext_t m_gc = 0;
    std::uint8_t m_depth = 0;
};

} // namespace

std::shared_ptr<OverlayStrip> OverlayStrip::create(QWindow& parent)
{
    // Returns null when the application is not on X11 or has no connection. It also returns null
    // when open fails, in which case the strip is destroyed with its window.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return nullptr;
    auto strip = std::make_shared<X11OverlayStrip>(parent, x11->connection());
    if (!strip->open())
        return nullptr;
    return strip;
}
