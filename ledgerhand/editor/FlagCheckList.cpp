#include "ledgerhand/editor/FlagCheckList.h"

#include <QKeyEvent>

namespace {
constexpr int kLineHeight = 21;
}

FlagCheckList::FlagCheckList(QWidget* parent) : QListWidget(parent)
{
    setFlow(QListView::TopToBottom);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setSpacing(0);
    // The list shows every line at once: its height follows the lines and the columns.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { ToggleLine(row(item)); });
}

void FlagCheckList::Fill(const std::vector<TItemCheck>& table, int columns)
{
    clear();
    m_table = table;
    m_marks.assign(table.size(), false);
    m_columns = std::max(columns, 1);
    for (const TItemCheck& check : table) {
        auto* item = new QListWidgetItem(QString::fromUtf8(check.Name), this);
        item->setData(Qt::UserRole, int(check.Code));
        item->setToolTip(item->text()); // narrow columns elide the longer captions
        item->setSizeHint(QSize(60, kLineHeight));
        if (check.Code == kGroupHeader) {
            QFont bold = font();
            bold.setBold(true);
            item->setFont(bold);
            item->setFlags(Qt::ItemIsEnabled);
        } else if (check.Code == kPlaceholder) {
            item->setFlags(Qt::NoItemFlags); // greyed, never set by the user
            item->setCheckState(Qt::Unchecked);
        } else {
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            item->setCheckState(Qt::Unchecked);
        }
    }
    const int rows = (int(table.size()) + m_columns - 1) / m_columns;
    setFixedHeight(rows * kLineHeight + 2 * frameWidth() + 4);
    SetListWidth(m_width);
}

void FlagCheckList::SetListWidth(int width)
{
    // The wanted width, not a fixed one: the window must still be able to shrink.
    m_width = std::max(width, 60);
    setMinimumWidth(60);
    setMaximumWidth(m_width);
    updateGeometry();
    const int column = std::max((m_width - 2 * frameWidth() - 4) / m_columns, 20);
    setGridSize(QSize(column, kLineHeight));
    for (int i = 0; i < count(); ++i)
        item(i)->setSizeHint(QSize(column, kLineHeight));
}

QSize FlagCheckList::sizeHint() const
{
    return {m_width, height()};
}

void FlagCheckList::Show()
{
    for (int i = 0; i < count() && i < int(m_marks.size()); ++i)
        if (m_table[size_t(i)].Code != kGroupHeader)
            item(i)->setCheckState(m_marks[size_t(i)] ? Qt::Checked : Qt::Unchecked);
}

void FlagCheckList::SetMarks(const std::vector<bool>& marks)
{
    m_marks = marks;
    m_marks.resize(m_table.size(), false);
    Show();
}

void FlagCheckList::SetAllMarks()
{
    std::fill(m_marks.begin(), m_marks.end(), true);
    Show();
}

void FlagCheckList::InvertMarks()
{
    for (size_t i = 0; i < m_marks.size(); ++i)
        m_marks[i] = !m_marks[i];
    Show();
}

void FlagCheckList::ToggleLine(int line)
{
    if (line < 0 || line >= int(m_table.size()))
        return;
    const quint16 code = m_table[size_t(line)].Code;
    if (code == kGroupHeader || code == kPlaceholder)
        return;
    m_marks[size_t(line)] = !m_marks[size_t(line)];
    Show();
    emit lineToggled(line, m_marks[size_t(line)]);
}

void FlagCheckList::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space && currentRow() >= 0) {
        ToggleLine(currentRow());
        return;
    }
    QListWidget::keyPressEvent(event);
}
