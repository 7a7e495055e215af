/*
 * Lets the user reorder or remove a list of field names with buttons or by dragging inside the
 * list. StartOrder fills the list and clears the confirmation flag, Confirm sets it, CancelOrder
 * empties the list, and FieldNames reads the order back. Dragging runs through an event filter on
 * the list's viewport: the pressed item's text is kept in m_draggedName, the item is moved to the
 * row under the mouse during the drag, and the drop is accepted as a copy so that the view removes
 * nothing afterwards.
 */
#include "ledgerhand/transfer/FieldOrderDialog.h"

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

// prompt may be null; then MoveSelected shows no warning.
FieldOrderDialog::FieldOrderDialog(QWidget* parent, Prompt* prompt) : QDialog(parent), m_prompt(prompt)
{
    setObjectName("FieldOrderDialog");
    setWindowTitle(U("导入字段排序(支持拖拽)"));
    resize(300, 354);
    auto* layout = new QHBoxLayout(this);
    m_fieldList = new QListWidget;
    m_fieldList->setObjectName("fieldList");
    m_fieldList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_fieldList->setDragEnabled(true);
    m_fieldList->setAcceptDrops(true);
    m_fieldList->setDragDropMode(QAbstractItemView::DragDrop);
    // Copy, not move: the item is moved while the drag passes over the list, and a move
    // action would make the view delete the dragged item at the end.
    m_fieldList->setDefaultDropAction(Qt::CopyAction);
    // Drag and drop events go to the viewport of a scroll area, not to the list widget, so the
    // filter sits there.
    m_fieldList->viewport()->installEventFilter(this);
    layout->addWidget(m_fieldList, 1);
    auto* buttons = new QVBoxLayout;
    const char* captions[] = {"置顶", "向上", "向下", "置底", "确定", "取消", "删除"};
    const char* names[] = {"moveTop", "moveUp", "moveDown", "moveBottom", "confirmOrder", "cancelOrder", "removeField"};
    // The three arrays run in parallel: entry i of each gives the caption, object name and member
    // of one button.
    QPushButton** buttonSlots[] = {&m_moveTop, &m_moveUp, &m_moveDown, &m_moveBottom, &m_confirm, &m_cancel, &m_remove};
    for (int i = 0; i < 7; ++i) {
        *buttonSlots[i] = new QPushButton(U(captions[i]));
        (*buttonSlots[i])->setObjectName(QString::fromLatin1(names[i]));
        buttons->addWidget(*buttonSlots[i]);
    }
    buttons->addStretch();
    layout->addLayout(buttons);
    // The codes 0 to 4 stand for top, up, down, bottom and remove in MoveSelected.
    connect(m_moveTop, &QPushButton::clicked, this, [this] { MoveSelected(0); });
    connect(m_moveUp, &QPushButton::clicked, this, [this] { MoveSelected(1); });
    connect(m_moveDown, &QPushButton::clicked, this, [this] { MoveSelected(2); });
    connect(m_moveBottom, &QPushButton::clicked, this, [this] { MoveSelected(3); });
    connect(m_remove, &QPushButton::clicked, this, [this] { MoveSelected(4); });
    connect(m_confirm, &QPushButton::clicked, this, &FieldOrderDialog::Confirm);
    connect(m_cancel, &QPushButton::clicked, this, &FieldOrderDialog::CancelOrder);
    connect(m_fieldList, &QListWidget::itemClicked, this, [this] { TakePressedName(); });
    // A drag sends no click: the dragged name is taken when the button goes down.
    connect(m_fieldList, &QListWidget::itemPressed, this, [this] { TakePressedName(); });
}

void FieldOrderDialog::StartOrder(const QStringList& names)
{
    SetFieldNames(names);
    m_orderConfirmed = false;
}

void FieldOrderDialog::SetFieldNames(const QStringList& names)
{
    m_fieldList->clear();
    m_fieldList->addItems(names);
}

QStringList FieldOrderDialog::FieldNames() const
{
    QStringList names;
    for (int i = 0; i < m_fieldList->count(); ++i)
        names.append(m_fieldList->item(i)->text());
    return names;
}

void FieldOrderDialog::MoveSelected(int how)
{
    const int row = m_fieldList->currentRow();
    // A current row that is not selected counts as no choice, so the prompt asks for a field.
    if (row < 0 || !m_fieldList->currentItem()->isSelected()) {
        if (m_prompt)
            m_prompt->Show(U("提示"), U("请选择一个字段名！"), PromptIcon::Question, PromptButtons::Ok);
        return;
    }
    if (how == 4) {
        delete m_fieldList->takeItem(row);
        return;
    }
    const int last = m_fieldList->count() - 1;
    // With 5 items, "up" from row 0 gives max(-1, 0) = 0 and "down" from row 4 gives min(5, 4) =
    // 4; "bottom" inserts at 4 into the 4 items left after the take, so the item lands at the end.
    const int target = how == 0 ? 0 : how == 1 ? std::max(row - 1, 0) : how == 2 ? std::min(row + 1, last) : last;
    QListWidgetItem* item = m_fieldList->takeItem(row);
    m_fieldList->insertItem(target, item);
    m_fieldList->clearSelection();
    m_fieldList->setCurrentRow(target);
}

void FieldOrderDialog::Confirm()
{
    // This flag is what tells a confirmed order from a cancelled one.
    m_orderConfirmed = true;
    close();
}

void FieldOrderDialog::CancelOrder()
{
    // Emptied, so FieldNames returns no names after a cancel.
    m_fieldList->clear();
    m_orderConfirmed = false;
    close();
}

void FieldOrderDialog::TakePressedName()
{
    QListWidgetItem* item = m_fieldList->currentItem();
    // An unselected or missing current item clears the name, which makes MoveDraggedTo do nothing.
    m_draggedName = item && item->isSelected() ? item->text() : QString();
}

void FieldOrderDialog::MoveDraggedTo(int rowUnderMouse)
{
    if (m_draggedName.isEmpty() || rowUnderMouse < 0 || rowUnderMouse >= m_fieldList->count())
        return;
    // The item is found by its text, so with duplicate names the first match is the one moved.
    const QList<QListWidgetItem*> found = m_fieldList->findItems(m_draggedName, Qt::MatchExactly);
    if (found.isEmpty())
        return;
    const int from = m_fieldList->row(found.first());
    // While the mouse stays over the item's own row, repeated move events change nothing.
    if (from == rowUnderMouse)
        return;
    QListWidgetItem* item = m_fieldList->takeItem(from);
    // Dragging B over row 3 in A B C D E gives A C D B E: after the take the rows shift up, so B
    // lands below D.
    m_fieldList->insertItem(rowUnderMouse, item);
    m_fieldList->clearSelection();
    m_fieldList->setCurrentRow(rowUnderMouse);
}

bool FieldOrderDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_fieldList->viewport()) {
        if (event->type() == QEvent::DragMove || event->type() == QEvent::DragEnter) {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            // A drag enter event is also a drag move event, so one cast serves both; a name missed
            // on press is taken here, but only for drags from this list.
            if (m_draggedName.isEmpty() && drag->source() == m_fieldList)
                TakePressedName();
            // Outside any item indexAt gives row -1, which MoveDraggedTo ignores.
            MoveDraggedTo(m_fieldList->indexAt(drag->position().toPoint()).row());
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
            // Returning true keeps the list's own drag handling from moving the item a second
            // time.
            return true;
        }
        if (event->type() == QEvent::Drop) {
            // The move happened while dragging. Accepted as a copy, so that the view does not
            // then remove "the moved source row", which is the item itself.
            auto* drop = static_cast<QDropEvent*>(event);
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            // Cleared so that the next drag must take its name from a new press.
            m_draggedName.clear();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
