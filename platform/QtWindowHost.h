#pragma once
#include "platform/WindowHost.h"

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <QWindow>

// Qt's foreign-window support on X11; fails on every other platform.
class QtWindowHost final : public WindowHost {
public:
    explicit QtWindowHost(QWidget* consoleArea) : m_area(consoleArea) {}
    ~QtWindowHost() override;
    QtWindowHost(const QtWindowHost&) = delete;
    QtWindowHost& operator=(const QtWindowHost&) = delete;

    bool Embed(quint32 handle) override;
    bool EmbedAt(quint32 handle, int x, int y) override;
    bool Release(quint32 handle) override;
    bool Minimize(quint32 handle) override;
    // Gives every embedded window back (before the console area goes).
    void ReleaseAll();
    [[nodiscard]] QWidget* Container(quint32 handle) const;

private:
    struct Embedded {
        QPointer<QWindow> window; // owned by the container while embedded
        QPointer<QWidget> container;
    };
    QPointer<QWidget> m_area;
    QHash<quint32, Embedded> m_embedded;
};
