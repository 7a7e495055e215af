/*
 * Embeds foreign X11 windows, by window id, into the console area through Qt window containers and
 * records each in m_embedded keyed by its id. Every call first needs an xcb connection, which
 * exists only when Qt runs on the xcb platform, so all of them fail elsewhere. Embedding adds the
 * window to the X save set and Release removes it again; the destructor releases whatever is still
 * embedded.
 */
#include "platform/QtWindowHost.h"

#include <QGuiApplication>
#include <xcb/xcb.h>

namespace {
xcb_connection_t* X11Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The geometry request doubles as an existence check: a dead or unknown id gets an error and no
// reply. It is a blocking round trip to the X server.
bool WindowExists(xcb_connection_t* c, quint32 handle, QRect* geometry = nullptr)
{
    xcb_generic_error_t* error = nullptr;
    xcb_get_geometry_reply_t* reply = xcb_get_geometry_reply(c, xcb_get_geometry(c, handle), &error);
    free(error);
    if (!reply)
        return false;
    if (geometry)
        *geometry = QRect(reply->x, reply->y, reply->width, reply->height);
    free(reply);
    return true;
}
} // namespace

QtWindowHost::~QtWindowHost()
{
    ReleaseAll();
}

bool QtWindowHost::Embed(quint32 handle)
{
    xcb_connection_t* c = X11Connection();
    if (handle == 0 || !c || !m_area || !WindowExists(c, handle))
        return false;
    auto it = m_embedded.find(handle);
    // An entry whose container or window was destroyed elsewhere falls through, and the window is
    // embedded anew; insert then replaces the stale entry.
    if (it != m_embedded.end() && it->container && it->window)
        return true;
    QWindow* window = QWindow::fromWinId(handle);
    if (!window)
        return false;
    // The container becomes a child of the console area and takes over the window object.
    QWidget* container = QWidget::createWindowContainer(window, m_area);
    container->setObjectName(QStringLiteral("ServerWindow%1").arg(handle));
    QRect geometry;
    if (WindowExists(c, handle, &geometry))
        container->resize(geometry.size());
    container->show();
    // Should the controller die, the X server hands the window back to the root.
    xcb_change_save_set(c, XCB_SET_MODE_INSERT, handle);
    xcb_flush(c);
    m_embedded.insert(handle, {window, container});
    return true;
}

bool QtWindowHost::EmbedAt(quint32 handle, int x, int y)
{
    if (!Embed(handle))
        return false;
    // Embed just succeeded, so the entry exists and its container is live.
    const Embedded& e = m_embedded[handle];
    QRect geometry;
    if (xcb_connection_t* c = X11Connection(); c && WindowExists(c, handle, &geometry)) {
        // Keeps the window's current size while placing it at x, y in the console area; without a
        // geometry only the position changes.
        e.container->setGeometry(x, y, geometry.width(), geometry.height());
    } else {
        e.container->move(x, y);
    }
    e.container->update();
    return true;
}

bool QtWindowHost::Release(quint32 handle)
{
    auto it = m_embedded.find(handle);
    // A handle never embedded counts as released whenever it is nonzero and X11 is in use.
    if (it == m_embedded.end())
        return handle != 0 && X11Connection() != nullptr;
    // Copied before erase, which invalidates the iterator.
    Embedded e = *it;
    m_embedded.erase(it);
    if (e.window) {
        e.window->setParent(nullptr); // the container must not take the window with it
        e.window->show();
    }
    if (xcb_connection_t* c = X11Connection()) {
        // Out of the save set, the window is no longer reparented to the root when this controller
        // exits.
        xcb_change_save_set(c, XCB_SET_MODE_DELETE, handle);
        xcb_flush(c);
    }
    delete e.container.data();
    delete e.window.data(); // a foreign window object; the X11 window itself lives on
    return true;
}

bool QtWindowHost::Minimize(quint32 handle)
{
    xcb_connection_t* c = X11Connection();
    if (handle == 0 || !c || !WindowExists(c, handle))
        return false;
    // fromWinId makes a temporary wrapper for the window; deleting it afterwards leaves the X11
    // window running.
    QWindow* window = QWindow::fromWinId(handle);
    if (!window)
        return false;
    window->showMinimized();
    delete window;
    return true;
}

void QtWindowHost::ReleaseAll()
{
    // The keys are copied first because Release erases from m_embedded inside the loop.
    const QList<quint32> handles = m_embedded.keys();
    for (quint32 handle : handles)
        Release(handle);
}

QWidget* QtWindowHost::Container(quint32 handle) const
{
    auto it = m_embedded.find(handle);
    // Null for an unknown handle, and also when the container was destroyed elsewhere.
    return it == m_embedded.end() ? nullptr : it->container.data();
}
