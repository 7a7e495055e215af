#pragma once
// A check list of one flag table: one line per record, group headers in bold, placeholders
// greyed. The marks are the list's own state (headers and placeholders have marks too, which
// select-all and invert set, but which never count); a click anywhere on a line or the space
// bar toggles it and raises lineToggled.
#include "ledgerhand/gamedata/Captions.h"

#include <QListWidget>
#include <QScrollArea>
#include <vector>

class FlagCheckList final : public QListWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlagCheckList)
public:
    explicit FlagCheckList(QWidget* parent = nullptr);

    // Clears the list and adds a line per record, laid out in the given number of columns.
    void Fill(const std::vector<TItemCheck>& table, int columns);
    [[nodiscard]] const std::vector<TItemCheck>& Table() const { return m_table; }
    [[nodiscard]] const std::vector<bool>& Marks() const { return m_marks; }
    void SetMarks(const std::vector<bool>& marks);
    void SetAllMarks();
    void InvertMarks();
    // Sets the width and the column width that goes with it.
    void SetListWidth(int width);
    // A user's toggle of a line, as a click or the space bar would do it.
    void ToggleLine(int line);
    [[nodiscard]] QSize sizeHint() const override;

signals:
    void lineToggled(int line, bool checked);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Show();
    std::vector<TItemCheck> m_table;
    std::vector<bool> m_marks;
    int m_columns = 1;
    int m_neededColumn = 20; // the longest caption with its check box
    int m_width = 400;
};

// Holds a flag list at its full width and scrolls it sideways when the window is narrower,
// so that no caption is ever cut.
class FlagScrollArea final : public QScrollArea {
public:
    explicit FlagScrollArea(FlagCheckList* list, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
