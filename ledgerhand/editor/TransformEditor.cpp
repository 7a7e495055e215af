/*
 * Builds two fixed-layout group boxes that edit a TransformRecord: "变身/复活" holds the kind, the
 * amounts and the next monster's name, and "附加效果" holds the effect with its chance and time.
 * ShowRecord lays the controls out for the record's kind and loads its values with m_layoutBusy
 * set, so the change signals those loads raise report nothing. Edits made by the user reach
 * Report, which emits recordEdited with EditedRecord. The flag it passes asks for a new layout
 * after a change of kind or effect, but not after a change of value. FitNextMonsterName cuts typed
 * names to the record's 14 bytes.
 */
#include "ledgerhand/editor/TransformEditor.h"

#include "platform/CodePage.h"
#include "platform/WidgetNames.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QToolTip>
#include <QVBoxLayout>

namespace {
QString U(const char* text)
{
    return QString::fromUtf8(text);
}

QSpinBox* Spin(const char* name, int maximum, QWidget* parent)
{
    auto* spin = Named(new QSpinBox(parent), name);
    // Every spin box starts its range at 1; keyboard tracking makes valueChanged fire on each
    // keystroke, not only when editing finishes.
    spin->setRange(1, maximum);
    spin->setValue(1);
    spin->setKeyboardTracking(true);
    return spin;
}

// The groups place their controls at fixed points measured from the group's top edge (Y 17
// and below), as if the title took 15 pixels. A canvas under the title, laid out by the
// group, keeps them off the frame whatever height the style gives the title. Height: the
// lowest control's bottom, measured the same way.
QWidget* GroupCanvas(QGroupBox* group, int height)
{
    auto* canvas = new QWidget(group);
    // 330 is the group's width in the same coordinates as the controls' positions, so subtracting
    // the canvas origin gives the room left under the title.
    canvas->setFixedSize(330 - TransformEditor::kCanvasOrigin.x(), height - TransformEditor::kCanvasOrigin.y());
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(4, 2, 4, 4);
    layout->addWidget(canvas);
    group->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return canvas;
}

void PlaceOnCanvas(QWidget* canvas)
{
    // The controls are given positions in group coordinates, and this shifts them into canvas
    // coordinates, so it must run after the last setGeometry of the group's controls.
    for (QWidget* w : canvas->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        w->move(w->pos() - TransformEditor::kCanvasOrigin);
}
} // namespace

TransformEditor::TransformEditor(QObject* parent) : QObject(parent)
{
    // "变身/复活": controls at their places in the group.
    m_transformGroup = Named(new QGroupBox(U("变身/复活")), "GroupTransform");
    QWidget* transform = GroupCanvas(m_transformGroup, 62);
    m_transformKind = Named(new QComboBox(transform), "transformKind");
    m_transformKind->addItems(TransformKindCaptions());
    m_transformKind->setGeometry(7, 17, 60, 21);
    m_transformKind->view()->setMinimumWidth(100); // the list shows the whole of "死亡后复活"
    // 65535 is only the starting maximum; ShowRecord sets each kind's own maximum.
    m_transformAmount = Spin("transformAmount", 65535, transform);
    m_transformAmount->setGeometry(70, 17, 54, 21);
    m_nextMonsterLabel = Named(new QLabel(transform), "nextMonsterLabel");
    m_nextMonsterLabel->setGeometry(126, 20, 120, 16);
    m_nextMonster = Named(new QLineEdit(transform), "nextMonster");
    m_nextMonster->setGeometry(194, 17, 130, 21);
    m_nextMonster->setToolTip(U("变身怪物名最多14个字节：7个汉字或14个英文字母。"));
    m_secondAmountLabel = Named(new QLabel(transform), "secondAmountLabel");
    m_secondAmountLabel->setGeometry(104, 45, 220, 16);
    m_secondAmount = Spin("secondAmount", 100, transform);
    m_secondAmount->setGeometry(194, 39, 50, 21);
    PlaceOnCanvas(transform);

    m_effectGroup = Named(new QGroupBox(U("附加效果")), "GroupEffect");
    m_effectCanvas = GroupCanvas(m_effectGroup, 40);
    m_effect = Named(new QComboBox(m_effectCanvas), "effect");
    m_effect->addItems(EffectCaptions());
    m_effect->setGeometry(7, 17, 66, 21);
    m_effectChanceLabel = Named(new QLabel(U("几率:"), m_effectCanvas), "effectChanceLabel");
    m_effectChanceLabel->setGeometry(76, 20, 30, 16);
    m_effectChance = Spin("effectChance", 100, m_effectCanvas);
    m_effectChance->setToolTip(U("效果作用的几率，数字越大，几率越大。"));
    m_effectChance->setGeometry(107, 17, 54, 21);
    m_effectTimeLabel = Named(new QLabel(U("时间:"), m_effectCanvas), "effectTimeLabel");
    m_effectTimeLabel->setGeometry(164, 20, 30, 16);
    m_effectTime = Spin("effectTime", 65535, m_effectCanvas);
    m_effectTime->setToolTip(U("效果作用的时间，单位为：秒。"));
    m_effectTime->setGeometry(194, 17, 70, 21);
    PlaceOnCanvas(m_effectCanvas);

    // Creation: the editor shows an empty record until a row is loaded.
    ShowRecord(TransformRecord());
    connect(m_transformKind, &QComboBox::currentIndexChanged, this, &TransformEditor::ChangeKind);
    // activated fires only on a user's choice, not on setCurrentIndex; the kind combo uses
    // currentIndexChanged, which ShowRecord silences through m_layoutBusy.
    connect(m_effect, &QComboBox::activated, this, &TransformEditor::ChangeEffect);
    for (QSpinBox* spin : {m_transformAmount, m_secondAmount, m_effectChance, m_effectTime})
        connect(spin, &QSpinBox::valueChanged, this, &TransformEditor::ChangeValue);
    connect(m_nextMonster, &QLineEdit::textChanged, this, &TransformEditor::ChangeValue);
    connect(m_nextMonster, &QLineEdit::textEdited, this, &TransformEditor::FitNextMonsterName);
}

void TransformEditor::SetEditable(bool editable)
{
    m_transformGroup->setEnabled(editable);
    // Only the effect canvas is disabled; the effect group's frame and title stay enabled.
    m_effectCanvas->setEnabled(editable);
}

void TransformEditor::ShowRecord(const TransformRecord& given)
{
    m_layoutBusy = true;
    const TransformLayout l = LayoutForKind(given.Kind());
    // Kinds whose layout asks for a zero record show an empty record instead of the given values.
    const TransformRecord record = l.zeroRecord ? TransformRecord() : given;
    for (QWidget* w : std::initializer_list<QWidget*>{m_nextMonster, m_transformAmount, m_transformKind,
                                                      m_nextMonsterLabel, m_secondAmountLabel, m_secondAmount})
        w->hide();
    m_transformAmount->setToolTip(QString());
    // The second amount first goes back to its default place; the kind's own position is applied
    // after the captions are set.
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
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_effectChanceLabel, m_effectTimeLabel, m_effectChance, m_effectTime})
        w->setVisible(effect);
    // An effect the list does not name shows no choice, and is kept as it is on a write.
    m_shownEffect = record.Effect();
    // An effect of 12 with a five-entry list gives index -1, and m_shownEffect keeps the 12 for
    // EditedRecord.
    m_effect->setCurrentIndex(record.Effect() < m_effect->count() ? record.Effect() : -1);
    m_effectChance->setValue(record.EffectChance());
    m_effectTime->setValue(record.EffectTime());
    m_layoutBusy = false;
}

TransformRecord TransformEditor::EditedRecord() const
{
    TransformRecord record;
    record.SetKind(m_transformKind->currentIndex());
    record.SetAmount(m_transformAmount->value());
    record.SetSecondAmount(m_secondAmount->value());
    record.SetNextMonster(m_nextMonster->text());
    // With no choice shown, the effect read in by ShowRecord is written back unchanged.
    record.SetEffect(m_effect->currentIndex() >= 0 ? m_effect->currentIndex() : m_shownEffect);
    record.SetEffectChance(m_effectChance->value());
    record.SetEffectTime(m_effectTime->value());
    return record;
}

void TransformEditor::Report(bool relayout)
{
    // Set only while ShowRecord loads values, so the signals raised by those loads emit no record.
    if (m_layoutBusy)
        return;
    emit recordEdited(EditedRecord(), relayout);
}

void TransformEditor::ChangeKind()
{
    Report(true);
}

void TransformEditor::ChangeEffect()
{
    Report(true);
}

void TransformEditor::ChangeValue()
{
    Report(false);
}

void TransformEditor::FitNextMonsterName(const QString& typed)
{
    // The record holds 14 bytes of the name: typing stops there, between two characters.
    const QString outside = CharactersOutsideAnsi(typed);
    if (!outside.isEmpty())
        QToolTip::showText(m_nextMonster->mapToGlobal(QPoint(0, m_nextMonster->height())),
                           U("字符“%1”不在游戏使用的中文代码页(936)里，存入后会变成“?”。").arg(outside), m_nextMonster);
    const QString fitted = FitNextMonster(typed);
    if (fitted == typed)
        return;
    // setText does not raise textEdited, so this handler is not called again, but textChanged
    // still reports the cut name through ChangeValue.
    m_nextMonster->setText(fitted);
    // The tooltip names the part cut off, taken as everything past the kept length of the typed
    // text.
    QToolTip::showText(m_nextMonster->mapToGlobal(QPoint(0, m_nextMonster->height())),
                       U("变身怪物名最多14个字节（7个汉字），“%1”没有保存。").arg(typed.mid(fitted.size())),
                       m_nextMonster);
}
