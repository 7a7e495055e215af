#pragma once
// The monster's transform record (the AI column): the 变身/复活 group and the 附加效果 group.
// It shows a record and reports each edit as a whole record; the page lays the two groups
// out in its own column and stores the record.
#include "ledgerhand/gamedata/TransformRecord.h"

#include <QObject>
#include <QPoint>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QWidget;

class TransformEditor final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TransformEditor)
public:
    explicit TransformEditor(QObject* parent = nullptr);
    // The two groups, for the page's layout (which becomes their parent).
    [[nodiscard]] QGroupBox* TransformGroup() const { return m_transformGroup; }
    [[nodiscard]] QGroupBox* EffectGroup() const { return m_effectGroup; }

    // Where the fixed positions of the controls are measured from, on the canvas under
    // their group's title.
    static constexpr QPoint kCanvasOrigin{5, 15};

    // Lays the controls out for the record's kind and shows its values.
    void ShowRecord(const TransformRecord& record);
    void SetEditable(bool editable);

signals:
    // An edit of the user's: the record the controls now hold; relaid when the kind or the
    // effect changed (the layout follows them), otherwise the layout stays.
    void recordEdited(const TransformRecord& record, bool relaid);

private slots:
    void ChangeKind();
    void ChangeEffect();
    void ChangeValue();
    void FitNextMonsterName(const QString& typed);

private:
    [[nodiscard]] TransformRecord EditedRecord() const;
    void Report(bool relayout);

    QGroupBox *m_transformGroup = nullptr, *m_effectGroup = nullptr;
    QWidget* m_effectCanvas = nullptr;
    QComboBox* m_transformKind = nullptr;
    QSpinBox *m_transformAmount = nullptr, *m_secondAmount = nullptr;
    QLabel *m_nextMonsterLabel = nullptr, *m_secondAmountLabel = nullptr, *m_effectChanceLabel = nullptr,
           *m_effectTimeLabel = nullptr;
    QLineEdit* m_nextMonster = nullptr;
    QComboBox* m_effect = nullptr;
    QSpinBox *m_effectChance = nullptr, *m_effectTime = nullptr;
    bool m_layoutBusy = false; // a layout runs: its changes are no edits
    int m_shownEffect = 0;     // the effect byte of the record shown
};
