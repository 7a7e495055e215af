#pragma once
// The field-order dialog of the import "导入字段排序(支持拖拽)"; one per process, shared by
// all editor windows. The k-th value of an imported line goes into the k-th field listed.
#include "platform/Prompt.h"

#include <QDialog>
#include <QListWidget>
#include <QPushButton>

class TDataListMain final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TDataListMain)
public:
    explicit TDataListMain(QWidget* parent = nullptr, Prompt* prompt = nullptr);
    // Replaces the items of the list with these field names.
    void SetFieldNames(const QStringList& names);
    [[nodiscard]] QStringList FieldNames() const;

    // 置顶, 向上, 向下, 置底, 删除 on the selected item; "请选择一个字段名！" without one. At
    // the ends of the list 向上 and 向下 leave the item where it is.
    void MoveSelected(int how); // 0 top, 1 up, 2 down, 3 bottom, 4 delete
    void Confirm();             // 确定
    void CancelOrder();         // 取消
    void ListBox1Click();
    // The dragged item moves to the row under the mouse as the drag passes over it.
    void ListBox1DragOver(int rowUnderMouse);

    bool FieldOrderConfirmed = false;
    QString DraggedFieldName;
    QListWidget* ListBox1 = nullptr;
    QPushButton *RzButton1 = nullptr, *RzButton2 = nullptr, *RzButton3 = nullptr, *RzButton4 = nullptr,
                *RzButton5 = nullptr, *RzButton6 = nullptr, *RzButton7 = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Prompt* m_prompt;
};
