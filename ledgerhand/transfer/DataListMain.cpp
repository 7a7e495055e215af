/*
 * Lets the user order a list of field names with buttons or by dragging. During a drag the item
 * itself moves under the mouse, and the viewport's event filter accepts the drop as a copy so that
 * the view deletes nothing. DraggedFieldName links a press to the drag that follows it and is
 * cleared at the drop. 确定 sets FieldOrderConfirmed and closes. 取消 empties the list and clears the
 * flag.
 */
#include "ledgerhand/transfer/DataListMain.h"

#include <QDragMoveEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {
QString U(const char* text)
{
    return QString::fromUtf8(text);
}
} // namespace

TDataListMain::TDataListMain(QWidget* parent, Prompt* prompt) : QDialog(parent), m_prompt(prompt)
{
    setObjectName("DataListMain");
    setWindowTitle(U("导入字段排序(支持拖拽)"));
    resize(300, 354);
    auto* layout = new QHBoxLayout(this);
    ListBox1 = new QListWidget;
    ListBox1->setObjectName("ListBox1");
    ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListBox1->setDragEnabled(true);
    ListBox1->setAcceptDrops(true);
    ListBox1->setDragDropMode(QAbstractItemView::DragDrop);
    // Copy, not move: the item is moved while the drag passes over the list, and a move
    // action would make the view delete the dragged item at the end.
    ListBox1->setDefaultDropAction(Qt::CopyAction);
    // Drag events reach the viewport, not the list widget, so the filter is installed there.
    ListBox1->viewport()->installEventFilter(this);
    layout->addWidget(ListBox1, 1);
    auto* buttons = new QVBoxLayout;
    const char* captions[] = {"置顶", "向上", "向下", "置底", "确定", "取消", "删除"};
    // Pointers to the seven members, in the same order as the captions, so that one loop creates
    // and names RzButton1 to RzButton7.
    QPushButton** buttonSlots[] = {&RzButton1, &RzButton2, &RzButton3, &RzButton4, &RzButton5, &RzButton6, &RzButton7};
    for (int i = 0; i < 7; ++i) {
        *buttonSlots[i] = new QPushButton(U(captions[i]));
        (*buttonSlots[i])->setObjectName(QStringLiteral("RzButton%1").arg(i + 1));
        buttons->addWidget(*buttonSlots[i]);
    }
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(RzButton1, &QPushButton::clicked, this, [this] { MoveSelected(0); });
    connect(RzButton2, &QPushButton::clicked, this, [this] { MoveSelected(1); });
    connect(RzButton3, &QPushButton::clicked, this, [this] { MoveSelected(2); });
    connect(RzButton4, &QPushButton::clicked, this, [this] { MoveSelected(3); });
    // RzButton7 (删除) is delete, code 4 of MoveSelected.
    connect(RzButton7, &QPushButton::clicked, this, [this] { MoveSelected(4); });
    connect(RzButton5, &QPushButton::clicked, this, &TDataListMain::Confirm);
    connect(RzButton6, &QPushButton::clicked, this, &TDataListMain::CancelOrder);
    connect(ListBox1, &QListWidget::itemClicked, this, [this] { ListBox1Click(); });
    // A drag sends no click: the dragged name is taken when the button goes down.
    connect(ListBox1, &QListWidget::itemPressed, this, [this] { ListBox1Click(); });
}

// clear() deletes the old items before the new names are added.
void TDataListMain::SetFieldNames(const QStringList& names)
{
    ListBox1->clear();
    ListBox1->addItems(names);
}

QStringList TDataListMain::FieldNames() const
{
    QStringList names;
    for (int i = 0; i < ListBox1->count(); ++i)
        names.append(ListBox1->item(i)->text());
    return names;
}

// An item must be both current and selected. A current item whose selection was cleared with
// Ctrl-click counts as no choice.
void TDataListMain::MoveSelected(int how)
{
    const int row = ListBox1->currentRow();
    if (row < 0 || !ListBox1->currentItem()->isSelected()) {
        if (m_prompt)
            m_prompt->Show(U("提示"), U("请选择一个字段名！"), PromptIcon::Question, PromptButtons::Ok);
        return;
    }
    if (how == 4) {
        delete ListBox1->takeItem(row);
        return;
    }
    const int last = ListBox1->count() - 1;
    // For row 2 of 5: top gives 0, up gives 1, down gives 3, bottom gives 4. Row 0 moved up and
    // row 4 moved down stay where they are.
    const int target = how == 0 ? 0 : how == 1 ? std::max(row - 1, 0) : how == 2 ? std::min(row + 1, last) : last;
    QListWidgetItem* item = ListBox1->takeItem(row);
    ListBox1->insertItem(target, item);
    ListBox1->clearSelection();
    // setCurrentRow also selects the moved item, so a further button press acts on it again.
    ListBox1->setCurrentRow(target);
}

void TDataListMain::Confirm()
{
    FieldOrderConfirmed = true;
    close();
}

// The list is emptied, so after a cancel FieldNames() returns an empty list.
void TDataListMain::CancelOrder()
{
    ListBox1->clear();
    FieldOrderConfirmed = false;
    close();
}

// The name is empty when there is no current item or it is not selected.
void TDataListMain::ListBox1Click()
{
    QListWidgetItem* item = ListBox1->currentItem();
    DraggedFieldName = item && item->isSelected() ? item->text() : QString();
}

void TDataListMain::ListBox1DragOver(int rowUnderMouse)
{
    if (DraggedFieldName.isEmpty() || rowUnderMouse < 0 || rowUnderMouse >= ListBox1->count())
        return;
    // Items are found by their text, so with duplicate names the first match is the one moved.
    const QList<QListWidgetItem*> found = ListBox1->findItems(DraggedFieldName, Qt::MatchExactly);
    if (found.isEmpty())
        return;
    const int from = ListBox1->row(found.first());
    if (from == rowUnderMouse)
        return;
    QListWidgetItem* item = ListBox1->takeItem(from);
    ListBox1->insertItem(rowUnderMouse, item);
    ListBox1->clearSelection();
    ListBox1->setCurrentRow(rowUnderMouse);
}

bool TDataListMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ListBox1->viewport()) {
        // DragEnter is handled like DragMove; each moves the dragged item to the row under the
        // mouse.
        if (event->type() == QEvent::DragMove || event->type() == QEvent::DragEnter) {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            // If the press did not record a name, it is taken here, but only for a drag that began
            // in this list. A foreign drag with no name moves nothing.
            if (DraggedFieldName.isEmpty() && drag->source() == ListBox1)
                ListBox1Click();
            ListBox1DragOver(ListBox1->indexAt(drag->position().toPoint()).row());
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
            return true;
        }
        if (event->type() == QEvent::Drop) {
            // The move happened while dragging. Accepted as a copy, so that the view does not
            // then remove "the moved source row", which is the item itself.
            auto* drop = static_cast<QDropEvent*>(event);
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            // Cleared so that the next drag takes its name anew from its own press.
            DraggedFieldName.clear();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
