#pragma once
// 编辑 → 修改历史…: the entries of a database's change history, newest first; the selected
// entry's rows field by field as the compare window tells them; 撤销到此处 takes back that
// entry and every later one.
#include "ledgerhand/history/ChangeHistory.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <functional>

class QPlainTextEdit;
class QPushButton;
class QTableView;
class QLabel;

class HistoryEntryModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    void SetEntries(std::vector<HistoryEntry> entries);
    [[nodiscard]] const HistoryEntry* EntryAt(int row) const;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<HistoryEntry> m_entries;
};

class HistoryDialog final : public QDialog {
    Q_OBJECT
public:
    // UndoTo takes back the entry with this id and every later one, and says whether it did.
    HistoryDialog(ChangeHistory& history, const QString& file, std::function<bool(qint64)> undoTo,
                  QWidget* parent = nullptr);
    // Reads the entries again, keeping the selection where it can.
    void Reload();
    void UndoToSelected();
    [[nodiscard]] QTableView* Entries() const { return m_view; }

private:
    void ShowSelected();
    ChangeHistory& m_history;
    std::function<bool(qint64)> m_undoTo;
    HistoryEntryModel m_model;
    QTableView* m_view = nullptr;
    QPlainTextEdit* m_details = nullptr;
    QPushButton* m_undoHere = nullptr;
    QLabel* m_summary = nullptr;
};

// The rows of an entry as the window shows them (at most LIMIT rows).
QString HistoryEntryText(ChangeHistory& history, const HistoryEntry& entry, int limit = 2000);
