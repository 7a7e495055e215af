#pragma once
// 文件 → 比较数据库…: the open database against another file, one tab per table with its
// counts, the differing rows coloured (added green, removed red, changed amber), the
// field-by-field view of the chosen row, and "复制到当前数据库" for the selected rows.
#include "ledgerhand/compare/DatabaseCompare.h"
#include "platform/Prompt.h"

#include <QDialog>
#include <functional>

class QTabWidget;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

class CompareDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CompareDialog)
public:
    // Current is the open database (A), Other the chosen file (B); AfterCopy reopens the
    // editor's table once rows were copied into Current.
    CompareDialog(QString current, QString other, std::vector<TableComparison> tables, Prompt& prompt,
                  std::function<void()> afterCopy, QWidget* parent = nullptr);
    // Copies the rows selected on the current tab from Other into Current, after a question;
    // false when declined or failed.
    bool CopySelectedRows();

private:
    void ShowDetails();
    // The grid and the tab text of one table from its comparison.
    void FillTab(int tab);
    QString m_current, m_other;
    std::vector<TableComparison> m_tables;
    Prompt& m_prompt;
    std::function<void()> m_afterCopy;
    QTabWidget* m_tabs = nullptr;
    QPlainTextEdit* m_details = nullptr;
    QPushButton* m_copy = nullptr;
    std::vector<QTableWidget*> m_grids;
};
