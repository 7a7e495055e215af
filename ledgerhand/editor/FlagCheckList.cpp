/*
 * A wrapping list of check lines built from a table of TItemCheck entries, sized so that every
 * line shows at once. Fill creates one item per entry, works out the height from the column count
 * and the width each column needs, then calls SetListWidth to set the column width. The marks live
 * in m_marks, one per table entry, and Show copies them into the items' check states. Clicks and
 * the Space key both go through ToggleLine, which skips group headers and placeholders and emits
 * lineToggled. FlagScrollArea holds the list, updates its own geometry when the list resizes, and
 * scrolls horizontally when the window is narrower than the list.
 */
#include "ledgerhand/editor/FlagCheckList.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QStyle>

namespace {
// Shared by the item size hints, the grid size and the computed height.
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
    // Every mark is reset to false, one per table entry.
    m_marks.assign(table.size(), false);
    // At least one column, so the divisions below never divide by zero.
    m_columns = std::max(columns, 1);
    for (const TItemCheck& check : table) {
        auto* item = new QListWidgetItem(QString::fromUtf8(check.Name), this);
        item->setData(Qt::UserRole, int(check.Code));
        item->setToolTip(item->text());
        item->setSizeHint(QSize(60, kLineHeight));
        if (check.Code == kGroupHeader) {
            QFont bold = font();
            bold.setBold(true);
            item->setFont(bold);
            // Headers are enabled but not selectable and get no check state, so no box is drawn
            // for them.
            item->setFlags(Qt::ItemIsEnabled);
        } else if (check.Code == kPlaceholder) {
            item->setFlags(Qt::NoItemFlags); // greyed, never set by the user
            item->setCheckState(Qt::Unchecked);
        } else {
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            item->setCheckState(Qt::Unchecked);
        }
    }
    // Ceiling division: 25 lines in 3 columns gives 9 rows, so the height is 9 × 21 plus twice the
    // frame plus 4.
    const int rows = (int(table.size()) + m_columns - 1) / m_columns;
    setFixedHeight(rows * kLineHeight + 2 * frameWidth() + 4);
    // Every caption reads in full: a column is never narrower than the longest one, with
    // its check box and a little air.
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics plain(font()), heavy(bold);
    const int box =
        style()->pixelMetric(QStyle::PM_IndicatorWidth) + 2 * style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
    m_neededColumn = 20;
    for (const TItemCheck& check : table) {
        const QString text = QString::fromUtf8(check.Name);
        // Headers are measured in bold because they are drawn bold. Each caption needs its advance
        // plus the box plus 12, with at least 20.
        const int advance = check.Code == kGroupHeader ? heavy.horizontalAdvance(text) : plain.horizontalAdvance(text);
        m_neededColumn = std::max(m_neededColumn, advance + box + 12);
    }
    // Reapplies the last requested width so the new needed column width takes effect.
    SetListWidth(m_width);
}

void FlagCheckList::SetListWidth(int width)
{
    // The wanted width, widened until every caption fits; the list sits in a scroll area
    // (FlagScrollArea), so the window can still be made narrower than the list.
    m_width = std::max(width, 60);
    // For example, with width 400, frame 1 and 3 columns: (400−2−4)/3 = 131. If a caption needs
    // 150, the columns become 150 and the list 456 wide, wider than asked.
    const int column = std::max((m_width - 2 * frameWidth() - 4) / m_columns, m_neededColumn);
    setFixedWidth(column * m_columns + 2 * frameWidth() + 4);
    // The grid size and every item's size hint are both set, so the wrapping places columns
    // exactly this wide.
    setGridSize(QSize(column, kLineHeight));
    for (int i = 0; i < count(); ++i)
        item(i)->setSizeHint(QSize(column, kLineHeight));
}

QSize FlagCheckList::sizeHint() const
{
    // Reports the fixed size set by Fill and SetListWidth.
    return {width(), height()};
}

FlagScrollArea::FlagScrollArea(FlagCheckList* list, QWidget* parent) : QScrollArea(parent)
{
    setObjectName(list->objectName() + QStringLiteral("Area"));
    setFrameShape(QFrame::NoFrame);
    // Not resizable, so the list keeps its own fixed size and the horizontal bar appears when the
    // area is narrower.
    setWidgetResizable(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setWidget(list);
}

QSize FlagScrollArea::sizeHint() const
{
    const QWidget* list = widget();
    // Adds the scroll bar's height so that the bar, when shown, does not cover the last row.
    return {list->width(), list->height() + horizontalScrollBar()->sizeHint().height()};
}

QSize FlagScrollArea::minimumSizeHint() const
{
    // The width can shrink to 60 but the height cannot, keeping every row visible.
    return {60, sizeHint().height()};
}

bool FlagScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    // The list changes its size when it is filled or the window resized: so does the area.
    if (watched == widget() && event->type() == QEvent::Resize)
        updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

void FlagCheckList::Show()
{
    // Stops at the shorter of the items and the marks. Headers are skipped because they have no
    // check box.
    for (int i = 0; i < count() && i < int(m_marks.size()); ++i)
        if (m_table[size_t(i)].Code != kGroupHeader)
            item(i)->setCheckState(m_marks[size_t(i)] ? Qt::Checked : Qt::Unchecked);
}

void FlagCheckList::SetMarks(const std::vector<bool>& marks)
{
    m_marks = marks;
    // Pads a short vector with false and cuts a long one to the table size.
    m_marks.resize(m_table.size(), false);
    Show();
}

void FlagCheckList::SetAllMarks()
{
    // Sets every mark, headers included; Show leaves header items untouched.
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
    // The user can never change the mark of a header or a placeholder.
    if (code == kGroupHeader || code == kPlaceholder)
        return;
    m_marks[size_t(line)] = !m_marks[size_t(line)];
    Show();
    // Emitted after the items are updated, carrying the new state.
    emit lineToggled(line, m_marks[size_t(line)]);
}

void FlagCheckList::keyPressEvent(QKeyEvent* event)
{
    // Space toggles the current line instead of the default handling. Other keys go to
    // QListWidget.
    if (event->key() == Qt::Key_Space && currentRow() >= 0) {
        ToggleLine(currentRow());
        return;
    }
    QListWidget::keyPressEvent(event);
}
