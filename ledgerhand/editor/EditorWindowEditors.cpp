// The row hook and the editors of the current row: the flag lists, the monster transform
// and effect editor, the name colour. Each writes its single column at once.
#include "ledgerhand/editor/EditorWindow.h"

#include <QTableView>

namespace {
// Turns a UTF-8 literal into a QString, so the Chinese captions and tooltips in this file come out
// as written whatever the compiler's execution character set is.
QString U(const char* text)
{
    return QString::fromUtf8(text);
}
} // namespace

void EditorWindow::SetEditorsEnabled(bool enabled)
{
    // m_effect->parentWidget() is the canvas that holds the effect combo, chance and time, so
    // disabling it disables all three controls together.
    for (QWidget* w : std::initializer_list<QWidget*>{
             m_itemFlags, m_monsterFlags, m_skillFlags, m_suiteFlags, m_itemSelectAll, m_itemInvert, m_monsterSelectAll,
             m_monsterInvert, m_skillSelectAll, m_skillInvert, m_transformGroup, m_effect->parentWidget(), m_nameColour})
        w->setEnabled(enabled);
}

void EditorWindow::SyncEditors()
{
    const QModelIndex current = m_grid->currentIndex();
    // The editors show a row only when the grid's current cell and the data set's current record
    // are the same row; with the grid on row 3 and RecNo 2, the editors are emptied rather than
    // fed another row.
    const bool onRow = m_table.Active() && current.isValid() && current.row() < m_table.RecordCount() &&
                       m_table.RecNo() == current.row();
    if (onRow) {
        RowClicked();
    } else {
        // Nothing to show: the editors are emptied, so that no stale row can be written.
        m_editorRowId = -1;
        // With m_loadingEditors set, the flag resets and NameColourChanged(0) below reach
        // StoreColumn, which returns at its first check, so clearing never writes the row.
        m_loadingEditors = true;
        for (FlagCheckList* list : {m_itemFlags, m_monsterFlags, m_skillFlags, m_suiteFlags})
            list->SetMarks(std::vector<bool>(list->Table().size(), false));
        {
            // The slider is set quietly so that its valueChanged signal does not fire; the preview
            // is updated by the explicit call below instead.
            const QSignalBlocker quiet(m_nameColour);
            m_nameColour->setValue(0);
        }
        NameColourChanged(0);
        LayoutTransform(TransformRecord());
        m_loadingEditors = false;
    }
    // The editors are usable only on a shown row of a file that is being edited, not one that is
    // only shown.
    SetEditorsEnabled(onRow && m_readOnlyReason.isEmpty());
}

void EditorWindow::RowClicked()
{
    // The row id is taken before anything is loaded, so StoreColumn later writes only into this
    // row; it is -1 when the table is closed or has no current record.
    m_editorRowId = m_table.Active() && m_table.RecNo() >= 0 ? m_table.RowId(m_table.RecNo()) : -1;
    try {
        // Only the item, monster, skill and suite tabs have row editors; the other tabs load
        // nothing.
        switch (TabAt(m_tabs->currentIndex())) {
        case EditorTab::Items:
            LoadFlags(m_itemFlags);
            break;
        case EditorTab::Monsters:
            LoadFlags(m_monsterFlags);
            LoadMonsterEditors();
            break;
        case EditorTab::Skills:
            LoadFlags(m_skillFlags);
            break;
        case EditorTab::Suite:
            LoadFlags(m_suiteFlags);
            break;
        default:
            break;
        }
    } catch (const std::exception&) {
        // The editors keep what they showed.
    }
}

void EditorWindow::StoreColumn(const QString& column, const QVariant& value)
{
    // Nothing is stored while editors are being filled, or when the table is closed or empty.
    if (m_loadingEditors || !m_table.Active() || m_table.RecordCount() == 0)
        return;
    // Only into the row the editors show.
    if (m_table.RecNo() < 0 || m_table.RowId(m_table.RecNo()) != m_editorRowId)
        return;
    try {
        // The edit, set and post run under one history action named after the column, for example
        // "修改 NAMECOLOR", so each stored column is recorded as its own change.
        const ChangeHistory::Action record(&m_history, QStringLiteral("修改 %1").arg(column));
        m_table.Edit();
        m_table.SetFieldValue(column, value);
        m_table.Post();
        // The model is told which row changed, so the grid redraws the new value at once.
        m_model->RowChanged(m_table.RecNo());
    } catch (const std::exception&) {
        m_table.Cancel(); // dropped without a message
    }
}

QString EditorWindow::FlagTable(const FlagCheckList* list) const
{
    // The list's identity picks the tab, and any list other than the first three is taken as the
    // suite list, so only the four flag lists may be passed.
    const EditorTab tab = list == m_itemFlags      ? EditorTab::Items
                          : list == m_monsterFlags ? EditorTab::Monsters
                          : list == m_skillFlags   ? EditorTab::Skills
                                                   : EditorTab::Suite;
    return TabTable(tab);
}

void EditorWindow::LoadFlags(FlagCheckList* list)
{
    std::vector<bool> marks = list->Marks();
    // Each flag column covers lines first..last of the list. LoadMarks sets those lines from the
    // column's integer value, starting from the list's current marks, so lines outside every
    // column keep their state.
    for (const FlagColumn* flags : FlagColumnsOf(FlagTable(list))) {
        if (m_table.FieldIndex(flags->column) < 0)
            return; // a column the table lacks stops the loading
        // The stored value is read as a 64-bit integer and then cut to 32 bits before it is
        // unpacked into marks.
        LoadMarks(list->Table(), marks, flags->first, flags->last, qint32(m_table.FieldValue(flags->column).toLongLong()));
    }
    list->SetMarks(marks);
}

void EditorWindow::StoreFlags(FlagCheckList* list, int line)
{
    // The line names the column that contains it. FlagValue packs that column's marks first..last
    // back into one integer. A line outside every column stores nothing.
    if (const FlagColumn* flags = FlagColumnAt(FlagTable(list), line))
        StoreColumn(flags->column, QVariant(qint64(FlagValue(list->Table(), list->Marks(), flags->first, flags->last))));
}

void EditorWindow::SelectAllFlags(FlagCheckList* list, bool invert)
{
    // The marks are changed first. Each column is then stored on its own, keyed by its first line,
    // so one click records one history action per flag column.
    if (invert)
        list->InvertMarks();
    else
        list->SetAllMarks();
    for (const FlagColumn* flags : FlagColumnsOf(FlagTable(list)))
        StoreFlags(list, flags->first);
}

void EditorWindow::LoadMonsterEditors()
{
    // Showing a row never writes it: the slider is set quietly and only previews.
    m_loadingEditors = true;
    // This guard clears m_loadingEditors on every exit, including an exception from FieldValue,
    // which RowClicked catches; otherwise every later store would be skipped.
    struct Loading {
        bool& flag;
        ~Loading() { flag = false; }
    } loading{m_loadingEditors};
    {
        const QSignalBlocker quiet(m_nameColour);
        m_nameColour->setValue(int(m_table.FieldValue(QStringLiteral("NAMECOLOR")).toLongLong()));
    }
    NameColourChanged(m_nameColour->value());
    const QVariant ai = m_table.FieldValue(QStringLiteral("AI"));
    // The AI column may arrive as bytes or as text. Text is turned into bytes with Latin-1, one
    // byte per character, before the record is read from it.
    const QByteArray bytes = ai.typeId() == QMetaType::QByteArray ? ai.toByteArray() : ai.toString().toLatin1();
    const TransformRecord record = TransformRecord::FromStored(bytes);
    // Cleared so that loading a row always lays out the transform editor again.
    m_skipLayout = false;
    LayoutTransform(record);
}

void EditorWindow::LayoutTransform(const TransformRecord& given)
{
    // Set by TransformEdited for edits of the amounts, the name or the effect values, so the
    // control being typed in is not reset under the cursor.
    if (m_skipLayout)
        return;
    // While this is set, the change signals fired by the setters below are ignored by
    // TransformEdited, so a layout never writes the row.
    m_layoutBusy = true;
    const TransformLayout l = LayoutForKind(given.Kind());
    const TransformRecord record = l.zeroRecord ? TransformRecord() : given;
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_nextMonster, m_transformAmount, m_transformKind, m_nextMonsterLabel, m_secondAmountLabel, m_secondAmount})
        w->hide();
    m_transformAmount->setToolTip(QString());
    // The controls are placed in group coordinates, so the canvas origin is subtracted, as
    // PlaceOnCanvas does when the controls are built.
    m_secondAmount->move(QPoint(194, 39) - kCanvasOrigin);
    m_transformAmount->setMinimum(1);
    m_transformAmount->setMaximum(l.amountMax);
    m_nextMonsterLabel->setText(l.label14);
    m_secondAmountLabel->setText(l.label15);
    if (l.amountHint)
        m_transformAmount->setToolTip(U("复活时间不能超过清理尸体的时间。"));
    m_secondAmount->move(l.secondPos - kCanvasOrigin);
    m_transformKind->show();
    m_transformAmount->setVisible(l.showAmount);
    m_nextMonsterLabel->setVisible(l.showLabel14);
    m_nextMonster->setVisible(l.showName);
    m_secondAmountLabel->setVisible(l.showLabel15);
    m_secondAmount->setVisible(l.showSecond);
    if (l.showSecond)
        m_secondAmount->raise(); // it sits over the blanks of m_secondAmountLabel
    m_transformKind->setCurrentIndex(record.Kind());
    m_transformAmount->setValue(record.Amount()); // the spin edits clamp: 0 shows as 1
    m_secondAmount->setValue(record.SecondAmount());
    m_nextMonster->setText(record.NextMonster());
    const bool effect = record.Effect() != 0;
    for (QWidget* w : std::initializer_list<QWidget*>{m_effectChanceLabel, m_effectTimeLabel, m_effectChance, m_effectTime})
        w->setVisible(effect);
    // An effect the list does not name shows no choice, and is kept as it is on a write.
    m_shownEffect = record.Effect();
    // For example, effect 12 with 10 entries in the list gives index -1, a blank choice.
    m_effect->setCurrentIndex(record.Effect() < m_effect->count() ? record.Effect() : -1);
    m_effectChance->setValue(record.EffectChance());
    m_effectTime->setValue(record.EffectTime());
    m_layoutBusy = false;
}

void EditorWindow::TransformEdited(QObject* sender)
{
    // The whole record is rebuilt from every control, not patched, so the stored AI always matches
    // what all the editors show.
    if (m_layoutBusy || !m_table.Active() || m_table.RecordCount() == 0)
        return;
    TransformRecord record;
    record.SetKind(m_transformKind->currentIndex());
    record.SetAmount(m_transformAmount->value());
    record.SetSecondAmount(m_secondAmount->value());
    record.SetNextMonster(m_nextMonster->text());
    // A blank effect choice stands for an effect the list does not name; m_shownEffect writes the
    // shown value back unchanged.
    record.SetEffect(m_effect->currentIndex() >= 0 ? m_effect->currentIndex() : m_shownEffect);
    record.SetEffectChance(m_effectChance->value());
    record.SetEffectTime(m_effectTime->value());
    // The record's bytes are stored in base64 text form.
    StoreColumn(QStringLiteral("AI"), QVariant(record.Bytes().toBase64()));
    try {
        // Changing the kind or the effect changes which controls are shown, so the layout runs.
        // Otherwise m_skipLayout makes LayoutTransform return at once, and the controls stay as
        // typed.
        if (sender == m_transformKind || sender == m_effect) {
            LayoutTransform(record);
        } else {
            m_skipLayout = true;
            LayoutTransform(record);
            m_skipLayout = false;
        }
    } catch (const std::exception&) {
        // Both flags are reset after a failure, so later edits are neither ignored nor left
        // unlaid.
        m_skipLayout = false;
        m_layoutBusy = false;
    }
}

void EditorWindow::NameColourChanged(int position)
{
    // The label's text colour is set to NameColorPreview of the position; the store that follows
    // is skipped while a row is being loaded.
    QPalette p = m_nameColourPreview->palette();
    p.setColor(QPalette::WindowText, QColor(NameColorPreview(position)));
    m_nameColourPreview->setPalette(p);
    StoreColumn(QStringLiteral("NAMECOLOR"), QVariant(qint64(position)));
}
