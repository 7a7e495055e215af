#pragma once
#include "platform/Prompt.h"

#include <QPointer>
#include <QWidget>

// Message boxes owned by a window (or by none).
class QtPrompt final : public Prompt {
public:
    explicit QtPrompt(QWidget* owner = nullptr) : m_owner(owner) {}
    void SetOwner(QWidget* owner) { m_owner = owner; }
    PromptAnswer Show(const QString& caption, const QString& text, PromptIcon icon, PromptButtons buttons) override;

private:
    QPointer<QWidget> m_owner;
};
