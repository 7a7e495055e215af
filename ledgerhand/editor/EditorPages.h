#pragma once
// The pages of the editor's tabs, one per kind of tab, as the window adds them to its tab
// widget: each owns its filter controls and the editors of the current row, and reports
// what the user asks for as signals; the window runs the filters and stores the columns.
//   TabPage     every tab: the "显示数据库字段名" box
//   SearchPage  a name search, a category combo, a flag list (物品, 技能, 心魔, 套装属性)
//   MonsterPage the search page of 怪物 with the transform editor and the name colour
//   LevelPage   the data type and class of the level table (人物等级属性)
#include "ledgerhand/editor/EditorRules.h"
#include "ledgerhand/gamedata/Tabs.h"
#include "ledgerhand/gamedata/TransformRecord.h"

#include <QWidget>
#include <optional>
#include <vector>

class FlagCheckList;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QVBoxLayout;
class TableDataSet;
class TransformEditor;

class TabPage : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TabPage)
public:
    explicit TabPage(EditorTab tab, QWidget* parent = nullptr);
    // A page of a tab without filters or editors: the field-name box alone.
    static TabPage* Plain(EditorTab tab);

    [[nodiscard]] EditorTab Tab() const { return m_tab; }
    [[nodiscard]] bool ShowsFieldNames() const;
    [[nodiscard]] virtual QString TableName() const { return TabTable(m_tab); }
    // The tab opens unfiltered: no control may show a filter that is not in force.
    virtual void ResetFilter() {}
    // The editors show the data set's current row (they raise what the data set raises);
    // ClearRow empties them, so that no stale row can be written.
    virtual void ShowRow(const TableDataSet& table);
    virtual void ClearRow() {}
    virtual void SetEditorsEnabled(bool enabled);
    // The flag list takes what the window's width leaves it.
    virtual void FitToWindowWidth(int width);

signals:
    void fieldNamesToggled(bool shown);
    // An editor's value for one column of the current row.
    void columnEdited(const QString& column, const QVariant& value);

protected:
    QCheckBox* FieldNameBox();
    static constexpr int kFilterWidth = 270;

private:
    EditorTab m_tab;
    QCheckBox* m_fieldNames = nullptr;
};

class SearchPage : public TabPage {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SearchPage)
public:
    // The page of 物品, 技能, 心魔 or 套装属性 (MonsterPage for 怪物).
    static SearchPage* Make(EditorTab tab);

    // The name search as typed; none when the edit is empty.
    [[nodiscard]] std::optional<TabFilter> TypedNameFilter() const;
    void FocusName();
    // An emptied search opens the tab's table again (物品, 套装属性) instead of only
    // switching the filter off.
    [[nodiscard]] bool EmptySearchReopens() const;
    // The category filter of the combo's entry; none for "无".
    [[nodiscard]] std::optional<TabFilter> CategoryFilterAt(int index) const;
    // The combo's entry is in force now; the name edit empties.
    void AcceptCategory(int index);
    // The combo goes back to the entry in force.
    void RevertCategory();
    // The name search replaced the category: the combo shows "无".
    void ShowNoCategory();

    void ResetFilter() override;
    void ShowRow(const TableDataSet& table) override;
    void ClearRow() override;
    void SetEditorsEnabled(bool enabled) override;
    void FitToWindowWidth(int width) override;

signals:
    void searchRequested();
    void categoryChosen(int index);

public:
    struct Setup;

protected:
    SearchPage(const Setup& setup, EditorTab tab);
    // The flag list at the end of the row, after what a page adds between.
    void AddFlagList();

private slots:
    void Search();
    void ChooseCategory(int index);
    void StoreFlagLine(int line);
    void SelectAllFlags();
    void InvertFlags();

private:
    void BuildFilter(QGroupBox* filter);
    void BuildCategory();
    void StoreAllFlags();

    const Setup& m_setup;
    QLineEdit* m_name = nullptr;
    QCheckBox* m_exact = nullptr;
    QPushButton* m_search = nullptr;
    QComboBox* m_category = nullptr;
    int m_shownCategory = 0; // the combo's entry in force
    FlagCheckList* m_flags = nullptr;
    QPushButton *m_selectAll = nullptr, *m_invert = nullptr;
};

class MonsterPage final : public SearchPage {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MonsterPage)
public:
    MonsterPage();

    void ShowRow(const TableDataSet& table) override;
    void ClearRow() override;
    void SetEditorsEnabled(bool enabled) override;
    // After an edit of the user's: the layout follows the kind and the effect.
    void ShowTransform(const TransformRecord& record);

signals:
    void transformEdited(const TransformRecord& record, bool relaid);

private slots:
    void ChangeNameColour(int position);

private:
    void ShowNameColour(int position);

    TransformEditor* m_transform = nullptr;
    QLabel* m_nameColourPreview = nullptr;
    QSlider* m_nameColour = nullptr;
};

class LevelPage final : public TabPage {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LevelPage)
public:
    LevelPage();

    [[nodiscard]] LevelDataType DataType() const;
    [[nodiscard]] QString TableName() const override;
    // The buttons as the shown table has them, and back to them.
    void RememberChoice();
    void RestoreChoice();
    // The class rule after a choice: 妖士 and 枪灵 only where their tables exist.
    void ApplyChoiceRule();

signals:
    void tableChosen();

private slots:
    void ChooseTable();

private:
    [[nodiscard]] LevelClass Class() const;

    QRadioButton *m_normalLevels = nullptr, *m_ascensionLevels = nullptr, *m_celestialLevels = nullptr,
                 *m_mentalArtLevels = nullptr, *m_immortalArtLevels = nullptr;
    QRadioButton *m_warrior = nullptr, *m_wizard = nullptr, *m_taoist = nullptr, *m_demonist = nullptr,
                 *m_lancer = nullptr;
    std::vector<std::pair<QRadioButton*, bool>> m_shownChoice;
};
