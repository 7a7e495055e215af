#pragma once
// The field-order dialog of the import "导入字段排序(支持拖拽)"; one per process, shared by
// all editor windows. The k-th value of an imported line goes into the k-th field listed.
#include "platform/Prompt.h"

#include <QDialog>
#include <QListWidget>
#include <QPushButton>

class FieldOrderDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FieldOrderDialog)
public:
    explicit FieldOrderDialog(QWidget* parent = nullptr, Prompt* prompt = nullptr);
    // Replaces the items of the list with these field names.
    void SetFieldNames(const QStringList& names);
    [[nodiscard]] QStringList FieldNames() const;
    // A new import begins: the table's own order, not yet arranged by the designer.
    void StartOrder(const QStringList& names);

    // 置顶, 向上, 向下, 置底, 删除 on the selected item; "请选择一个字段名！" without one. At
    // the ends of the list 向上 and 向下 leave the item where it is.
    void MoveSelected(int how); // 0 top, 1 up, 2 down, 3 bottom, 4 delete
    void Confirm();             // 确定
    void CancelOrder();         // 取消
    void TakePressedName();
    // The dragged item moves to the row under the mouse as the drag passes over it.
    void MoveDraggedTo(int rowUnderMouse);

    // Whether 确定 confirmed the order (取消 and a new list take it back).
    [[nodiscard]] bool OrderConfirmed() const { return m_orderConfirmed; }
    // The name being dragged (taken when the button goes down on it).
    [[nodiscard]] const QString& DraggedName() const { return m_draggedName; }
    [[nodiscard]] QListWidget* FieldList() const { return m_fieldList; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Prompt* m_prompt;
    bool m_orderConfirmed = false;
    QString m_draggedName;
    // The controls; tests find them by their objectNames (the member name without "m_").
    QListWidget* m_fieldList = nullptr;
    QPushButton *m_moveTop = nullptr, *m_moveUp = nullptr, *m_moveDown = nullptr, *m_moveBottom = nullptr,
                *m_confirm = nullptr, *m_cancel = nullptr, *m_remove = nullptr;
};
