/*
 * Gives each test a fresh window over a database built from the current schema plus a few rows.
 * The file dialogs, field-order dialog and progress bar are declared before the window, so they
 * outlive it. Helpers switch tabs, click grid rows as a user would, and run code inside modal
 * dialogs.
 */
#pragma once
// An editor window on the offscreen platform over a small real database file: three items,
// three monsters.
#include "ledgerhand/database/Schema.h"
#include "ledgerhand/editor/EditorWindow.h"
#include "ledgerhand/transfer/FieldOrderDialog.h"
#include "tests/ledgerhand/DbFixture.h"
#include "tests/support/Child.h"
#include "tests/support/Utf8.h"

#include <QApplication>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

class EditorWindowTest : public DbFixture {
protected:
    void SetUp() override
    {
        Sql(CurrentSchemaSql());
        // Row 0's Reserved 3 loads marked flag lines, the monsters bring NULL, 249 and a quoted
        // name, and the tables Evil and Tiger let their tabs open.
        Sql(U("INSERT INTO StdItems (Idx, Name, Stdmode, Reserved, SPCode) VALUES (0, '木剑', 5, 3, 0),"
              "(1, '铁剑', 5, 0, 0), (2, '金创药', 0, 0, 0);"
              "INSERT INTO Monster (Name, Race, SPCode, NAMECOLOR) VALUES ('鹿', 51, 0, NULL), ('鸡', 51, 0, 249),"
              "('it''s', 80, 0, 3);"
              "CREATE TABLE Evil (a INTEGER); CREATE TABLE Tiger (b INTEGER)"));
        window = std::make_unique<EditorWindow>(prompt, dataList, bar, &dialogs);
        window->OpenDatabase(path);
        ASSERT_TRUE(prompt.Records().isEmpty());
    }
    void ShowTab(int tab) { Child<QTabWidget>(window.get(), "tabs")->setCurrentIndex(tab); }
    void ClickRow(int row)
    {
        QTableView* grid = Child<QTableView>(window.get(), "grid");
        const QRect cell = grid->visualRect(grid->model()->index(row, 0));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    }
    // Runs Body on the next modal dialog of type D once the event loop shows it.
    template <class D> void OnDialog(std::function<void(D&)> body)
    {
        // A zero timer fires only once the dialog's own event loop runs, so the dialog is then the
        // active modal widget. A failed ASSERT leaves only the lambda.
        QTimer::singleShot(0, [body] {
            auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            body(*dialog);
        });
    }
    ScriptedFileDialogs dialogs;
    FieldOrderDialog dataList;
    QProgressBar bar;
    std::unique_ptr<EditorWindow> window;
};
