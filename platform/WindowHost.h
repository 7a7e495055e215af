#pragma once
// Taking the servers' windows into the controller's console page and giving them back.
// Handles are the servers' own window handles (X11 window ids); 0 never works.
#include <QtGlobal>

class WindowHost {
public:
    virtual ~WindowHost() = default;
    // Makes the window a child of the console area; true when it is (or already was).
    virtual bool Embed(quint32 handle) = 0;
    // Embeds and moves the window to (x, y) in the console area with its current size.
    virtual bool EmbedAt(quint32 handle, int x, int y) = 0;
    // Back to the desktop as a top-level window.
    virtual bool Release(quint32 handle) = 0;
    virtual bool Minimize(quint32 handle) = 0;
};
