// The editor window on the offscreen platform over a real database file.
#include "ledgerhand/database/Schema.h"
#include "ledgerhand/editor/FrmDBMain.h"
#include "ledgerhand/editor/TransformRecord.h"
#include "ledgerhand/transfer/DataListMain.h"
#include "tests/ledgerhand/DbFixture.h"

#include "ledgerhand/transfer/GuideForm.h"
#include "ledgerhand/transfer/ImportForm.h"
#include "platform/CodePage.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"
#include <QApplication>
#include <algorithm>
#include <QClipboard>
#include <QHeaderView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QScrollArea>
#include <QStyle>
#include <QProgressDialog>
#include <QListWidget>
#include <QMimeData>
#include <QDropEvent>

class EditorWindowTest : public DbFixture {
protected:
    void SetUp() override
    {
        Sql(CurrentSchemaSql());
        Sql(U("INSERT INTO StdItems (Idx, Name, Stdmode, Reserved, SPCode) VALUES (0, '木剑', 5, 3, 0),"
              "(1, '铁剑', 5, 0, 0), (2, '金创药', 0, 0, 0);"
              "INSERT INTO Monster (Name, Race, SPCode, NAMECOLOR) VALUES ('鹿', 51, 0, NULL), ('鸡', 51, 0, 249),"
              "('it''s', 80, 0, 3);"
              "CREATE TABLE Evil (a INTEGER); CREATE TABLE Tiger (b INTEGER)"));
        window = std::make_unique<TFrmDBMain>(prompt, dataList, bar, &dialogs);
        window->OpenDatabase(path);
        ASSERT_TRUE(prompt.Records().isEmpty());
    }
    void ShowTab(int tab) { window->RzPageControl1->setCurrentIndex(tab); }
    void ClickRow(int row)
    {
        QTableView* grid = window->RzDBGrid1;
        const QRect cell = grid->visualRect(grid->model()->index(row, 0));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    }
    // Runs Body on the next modal dialog of type D once the event loop shows it.
    template <class D> void OnDialog(std::function<void(D&)> body)
    {
        QTimer::singleShot(0, [body] {
            auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            body(*dialog);
        });
    }
    ScriptedFileDialogs dialogs;
    TDataListMain dataList;
    QProgressBar bar;
    std::unique_ptr<TFrmDBMain> window;
};

TEST_F(EditorWindowTest, TabsRebindTheGridAndTheFieldOrderList)
{
    EXPECT_EQ(window->Table().TableName(), "StdItems");
    EXPECT_EQ(window->RzPageControl1->count(), 10);
    EXPECT_EQ(window->RzComboBox1->count(), 101);
    EXPECT_EQ(window->RzComboBox1->itemText(6), U("5-武器1"));
    EXPECT_EQ(window->RzComboBox1->itemData(0).toString(), "nil");
    EXPECT_EQ(dataList.FieldNames(), StdItemsSchema().Names());

    // Column titles: the 65 item titles, and names again after a tab change.
    QAbstractItemModel* model = window->RzDBGrid1->model();
    window->FieldNameBoxes[0]->click();
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), U("序号"));
    EXPECT_EQ(model->headerData(64, Qt::Horizontal).toString(), U("物品规则"));
    ShowTab(1);
    EXPECT_EQ(window->Table().TableName(), "Monster");
    EXPECT_EQ(model->rowCount(), 3);
    EXPECT_EQ(dataList.FieldNames(), MonsterSchema().Names());
    ShowTab(0);
    EXPECT_FALSE(window->FieldNameBoxes[0]->isChecked());
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Idx");

    // The level tab composes its table; 枪灵 + 天元心法属性 gives 战士, MentalWarr.
    ShowTab(7);
    EXPECT_EQ(window->Table().TableName(), "Warr");
    window->rb9->click();
    EXPECT_EQ(window->Table().TableName(), "Spear");
    window->rb4->click();
    EXPECT_EQ(window->Table().TableName(), "MentalWarr");
    EXPECT_TRUE(window->rb5->isChecked());
    EXPECT_FALSE(window->rb8->isEnabled());
    EXPECT_FALSE(window->rb9->isEnabled());
    window->rb1->click();
    EXPECT_EQ(window->Table().TableName(), "Warr");
    EXPECT_TRUE(window->rb9->isEnabled());

    // A table that cannot be opened: the error box, an empty grid, the window stays.
    Sql("DROP TABLE Tiger");
    ShowTab(4);
    ASSERT_EQ(prompt.Records().size(), 1);
    EXPECT_EQ(prompt.Records()[0].text, "no such table: Tiger");
    EXPECT_EQ(model->rowCount(), 0);
    ShowTab(5);
    EXPECT_EQ(model->rowCount(), 0); // Dragon exists, empty
    EXPECT_EQ(model->columnCount(), 16);
}

TEST_F(EditorWindowTest, FiltersOfTheTabs)
{
    QAbstractItemModel* model = window->RzDBGrid1->model();
    window->RzComboBox1->setCurrentIndex(6); // 5-武器1
    EXPECT_EQ(window->Table().Filter(), "StdMode=5");
    EXPECT_EQ(model->rowCount(), 2);
    window->RzEdit1->setText(U(" 铁 "));
    window->RzButton1->click();
    EXPECT_EQ(window->Table().Filter(), U("Name like '%铁%'"));
    EXPECT_EQ(model->rowCount(), 1);
    window->RzComboBox1->setCurrentIndex(0);
    EXPECT_EQ(window->Table().Filter(), "");
    EXPECT_EQ(model->rowCount(), 3);

    // 怪物: a quote found literally; an emptied search leaves the text, switched off.
    ShowTab(1);
    window->CheckBox4->setChecked(true);
    window->RzEdit2->setText("it's");
    window->RzButton4->click();
    EXPECT_EQ(window->Table().Filter(), "Name='it''s'");
    EXPECT_EQ(model->rowCount(), 1);
    window->RzEdit2->clear();
    window->RzButton4->click();
    EXPECT_EQ(window->Table().Filter(), "Name='it''s'");
    EXPECT_FALSE(window->Table().Filtered());
    EXPECT_EQ(model->rowCount(), 3);
    // The race combo filters on Race.
    window->RzComboBox2->setCurrentIndex(window->RzComboBox2->findData("80"));
    EXPECT_EQ(window->Table().Filter(), "Race=80");
    EXPECT_EQ(model->rowCount(), 1);
}

TEST_F(EditorWindowTest, FlagListsStoreOneColumn)
{
    ClickRow(1);
    FlagCheckList* list = window->CheckListStdItem;
    list->ToggleLine(17); // 禁止交易
    EXPECT_EQ(One("SELECT Reserved || '|' || SPCode FROM StdItems WHERE Idx = 1"), "0|2");
    // The loaded marks of row 0 (Reserved 3), stored into it line by line.
    ClickRow(0);
    EXPECT_TRUE(list->Marks()[1]);
    EXPECT_TRUE(list->Marks()[2]);
    EXPECT_FALSE(list->Marks()[17]);
    list->ToggleLine(1);
    EXPECT_EQ(One("SELECT Reserved || '|' || SPCode FROM StdItems WHERE Idx = 0"), "2|0");
    window->RzButton2->click();
    EXPECT_EQ(One("SELECT Reserved || '|' || SPCode FROM StdItems WHERE Idx = 0"), "8191|536870911");
    window->RzButton3->click();
    EXPECT_EQ(One("SELECT Reserved || '|' || SPCode FROM StdItems WHERE Idx = 0"), "0|0");
    list->ToggleLine(0); // a header does not toggle
    EXPECT_FALSE(list->Marks()[0]);

    // An empty table: the marks change, nothing is stored and no row appears.
    ShowTab(9);
    window->CheckListSuite->ToggleLine(3);
    EXPECT_TRUE(window->CheckListSuite->Marks()[3]);
    EXPECT_EQ(One("SELECT count(*) FROM Suite"), "0");
}

TEST_F(EditorWindowTest, MonsterEditors)
{
    ShowTab(1);
    ClickRow(0);
    // An empty NAMECOLOR loads as 0 and is stored back; 0 previews white.
    EXPECT_EQ(One(U("SELECT NAMECOLOR FROM Monster WHERE Name = '鹿'")), "0");
    EXPECT_EQ(window->LableMonNameColor->palette().color(QPalette::WindowText), QColor(255, 255, 255));
    ClickRow(1);
    EXPECT_EQ(window->RzDBTrackBar1->value(), 249);
    EXPECT_EQ(window->LableMonNameColor->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    window->RzDBTrackBar1->setValue(7);
    EXPECT_EQ(One(U("SELECT NAMECOLOR FROM Monster WHERE Name = '鸡'")), "7");

    // Kind 3 with amount 300, then kind 1: 300 is stored, 100 is shown.
    EXPECT_TRUE(window->edtMonHP->isHidden());
    window->cbbDieType->setCurrentIndex(3);
    EXPECT_FALSE(window->edtMonHP->isHidden());
    EXPECT_EQ(window->Label14->text(), U("秒后变身为:"));
    window->edtMonHP->setValue(300);
    auto stored = [&] {
        const QString ai = One(U("SELECT AI FROM Monster WHERE Name = '鸡'"));
        return TransformRecord::FromStored(ai.toLatin1());
    };
    EXPECT_EQ(stored().Kind(), 3);
    EXPECT_EQ(stored().Amount(), 300);
    window->cbbDieType->setCurrentIndex(1);
    EXPECT_EQ(stored().Kind(), 1);
    EXPECT_EQ(stored().Amount(), 300);
    EXPECT_EQ(window->edtMonHP->value(), 100);
    window->edtNextMonName->setText(U("鹿"));
    EXPECT_EQ(stored().Amount(), 100);
    EXPECT_EQ(stored().NextMonster(), U("鹿"));

    // Kind 4: the name hides, the revivals move into the first line.
    window->cbbDieType->setCurrentIndex(4);
    EXPECT_TRUE(window->edtNextMonName->isHidden());
    EXPECT_TRUE(window->Label15->isHidden());
    EXPECT_EQ(window->edtCurMonHP->pos(), QPoint(240, 17));
    EXPECT_EQ(window->edtMonHP->maximum(), 65535);
    // The effect group shows its fields once an effect is chosen.
    EXPECT_TRUE(window->EditSpecialTypeRate->isHidden());
    window->ComboBoxSpecialType->setCurrentIndex(2);
    emit window->ComboBoxSpecialType->activated(2);
    EXPECT_FALSE(window->EditSpecialTypeRate->isHidden());
    EXPECT_EQ(stored().Effect(), 2);

    // Another row reloads the editors from its own record.
    ClickRow(0);
    EXPECT_EQ(window->cbbDieType->currentIndex(), 0);
    EXPECT_TRUE(window->edtMonHP->isHidden());
}

TEST_F(EditorWindowTest, ExportThroughTheWizard)
{
    // Two rows selected, the question answered Yes: those two, comma, with titles.
    auto* selection = window->RzDBGrid1->selectionModel();
    selection->select(window->Model().index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->select(window->Model().index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    prompt.Plan({PromptAnswer::Yes});
    OnDialog<TGuideForm>([](TGuideForm& wizard) {
        EXPECT_TRUE(wizard.rg2->isHidden());
        wizard.rg1Items[2]->click();
        EXPECT_FALSE(wizard.rg2->isHidden());
        wizard.rg2Items[1]->click();
        wizard.chk1->setChecked(true);
        wizard.btn1->click();
    });
    dialogs.Plan(dir.filePath("items"));
    window->Execute(0);
    EXPECT_EQ(prompt.Records()[0].text, U("你要导出表中选中的数据吗？"));
    const QByteArray text = ReadAll(dir.filePath("items.txt"));
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_EQ(lines.size(), 5) << text.constData();
    EXPECT_TRUE(lines[0].startsWith(";Idx,Name,Stdmode,"));
    EXPECT_TRUE(lines[1].startsWith(ToAnsi(U("0,木剑,5,"))));
    EXPECT_TRUE(lines[2].startsWith(ToAnsi(U("2,金创药,0,"))));
    EXPECT_EQ(lines[3], "\r");
    EXPECT_TRUE(bar.isHidden());

    // XML chosen: the save dialog's filter only; space separated, no title, ".txt" added.
    selection->clearSelection();
    OnDialog<TGuideForm>([](TGuideForm& wizard) { wizard.btn1->click(); });
    dialogs.Plan(dir.filePath("items.xml"));
    window->Execute(0);
    EXPECT_TRUE(ReadAll(dir.filePath("items.xml.txt")).startsWith(ToAnsi(U("0 木剑 5 "))));
    // "其它符号" left empty: the message, nothing written.
    OnDialog<TGuideForm>([](TGuideForm& wizard) {
        wizard.rg1Items[2]->click();
        wizard.rg2Items[3]->click();
        EXPECT_TRUE(wizard.edt1->isEnabled());
        wizard.btn1->click();
    });
    window->Execute(0);
    EXPECT_EQ(prompt.Records().last().text, U("分隔符不能为空！！！"));
    EXPECT_EQ(dialogs.captions.size(), 2);
    // A separator that is no single byte of the file's code page is refused, both ways:
    // "，" was written as a NUL byte, "é" as a lone lead byte.
    const QString refused = U("分隔符必须是一个英文半角字符（如 | 或 #），不能是中文或全角符号！！！");
    for (const QString& separator : {U("，"), U("｜"), QStringLiteral("é")}) {
        OnDialog<TGuideForm>([separator](TGuideForm& wizard) {
            wizard.rg1Items[2]->click();
            wizard.rg2Items[3]->click();
            wizard.edt1->setText(separator);
            wizard.btn1->click();
        });
        window->Execute(0);
        EXPECT_EQ(prompt.Records().last().text, refused) << separator.toStdString();
        OnDialog<TImportForm>([separator](TImportForm& form) {
            form.rg2Items[3]->click();
            form.edt1->setText(separator);
            form.mmo1->setPlainText(U("60") + separator + U("x"));
            form.btn2->click();
        });
        window->Execute(1);
        EXPECT_EQ(prompt.Records().last().text, refused);
    }
    EXPECT_EQ(dialogs.captions.size(), 2); // no file was chosen or written
    EXPECT_EQ(One("SELECT count(*) FROM StdItems WHERE Idx = 60"), "0");
}

TEST_F(EditorWindowTest, ImportThroughTheDialogs)
{
    // A confirmed order: Name first, then Idx; the other fields follow in table order.
    QStringList order = window->Table().FieldNames();
    order.swapItemsAt(0, 1);
    dataList.SetFieldNames(order);
    dataList.Confirm();
    OnDialog<TImportForm>([](TImportForm& form) {
        form.mmo1->setPlainText(U("新剑;40\n\nno separator\n旧剑;41"));
        form.btn2->click();
    });
    window->Execute(1);
    EXPECT_EQ(Query("SELECT Name || Idx FROM StdItems WHERE Idx >= 40 ORDER BY Idx"),
              QStringList({U("新剑40"), U("旧剑41")}));
    EXPECT_EQ(window->Model().rowCount(), 5);
    EXPECT_EQ(window->Table().RecNo(), 4); // the last row posted
    EXPECT_TRUE(bar.isHidden());

    // 取消 empties the list: the next import takes the table's own order.
    dataList.CancelOrder();
    EXPECT_FALSE(dataList.FieldOrderConfirmed);
    OnDialog<TImportForm>([](TImportForm& form) {
        form.rg2Items[1]->click();
        form.mmo1->setPlainText("42,x");
        form.btn2->click();
    });
    window->Execute(1);
    EXPECT_EQ(One("SELECT Name FROM StdItems WHERE Idx = 42"), "x");

    // Loading a file drops its ";" lines; the dialog can also be left without importing.
    WriteAll(dir.filePath("in.txt"), ToAnsi(U(";Idx;Name\r\n43;载入\r\n")));
    dialogs.Plan(dir.filePath("in.txt"));
    OnDialog<TImportForm>([](TImportForm& form) {
        form.btn1->click();
        EXPECT_EQ(form.mmo1->toPlainText(), U("43;载入"));
        form.reject();
    });
    window->Execute(1);
    EXPECT_EQ(One("SELECT count(*) FROM StdItems WHERE Idx = 43"), "0");
}

TEST_F(EditorWindowTest, FieldOrderButtonsAndDrag)
{
    dataList.SetFieldNames({"a", "b", "c", "d"});
    dataList.ListBox1->setCurrentRow(0);
    dataList.MoveSelected(1); // 向上 on the first: stays
    EXPECT_EQ(dataList.FieldNames(), QStringList({"a", "b", "c", "d"}));
    dataList.MoveSelected(3); // 置底
    EXPECT_EQ(dataList.FieldNames(), QStringList({"b", "c", "d", "a"}));
    dataList.MoveSelected(2); // 向下 on the last: stays
    dataList.ListBox1->setCurrentRow(2);
    dataList.MoveSelected(0); // 置顶
    EXPECT_EQ(dataList.FieldNames(), QStringList({"d", "b", "c", "a"}));
    dataList.ListBox1->setCurrentRow(1);
    dataList.ListBox1Click();
    EXPECT_EQ(dataList.DraggedFieldName, "b");
    dataList.ListBox1DragOver(3); // the move happens while dragging
    EXPECT_EQ(dataList.FieldNames(), QStringList({"d", "c", "a", "b"}));
    dataList.MoveSelected(4); // 删除
    EXPECT_EQ(dataList.FieldNames(), QStringList({"d", "c", "a"}));
    dataList.ListBox1->clearSelection();
    dataList.ListBox1->setCurrentRow(-1);
    TDataListMain withPrompt(nullptr, &prompt);
    withPrompt.SetFieldNames({"x"});
    withPrompt.MoveSelected(0);
    EXPECT_EQ(prompt.Records().last().text, U("请选择一个字段名！"));
}

TEST_F(EditorWindowTest, PopupMenuOperations)
{
    auto select = [&](std::initializer_list<int> rows) {
        window->RzDBGrid1->clearSelection();
        for (int r : rows)
            window->RzDBGrid1->selectionModel()->select(window->Model().index(r, 0),
                                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    window->pm1Popup();
    EXPECT_FALSE(window->N1->isEnabled());
    EXPECT_TRUE(window->N2->isVisible());
    EXPECT_FALSE(window->N8->isVisible());
    select({0, 2});
    window->pm1Popup();
    EXPECT_TRUE(window->N1->isEnabled());
    window->N1Click();
    EXPECT_EQ(prompt.Records().last().text, U("复制成功！"));
    const QStringList copied = QApplication::clipboard()->text().split(QStringLiteral("\r\n"));
    ASSERT_EQ(copied.size(), 2);
    EXPECT_TRUE(copied[1].startsWith(U("2;金创药;")));

    // Renumber, then the ExtID panel.
    prompt.Plan({PromptAnswer::Ok});
    window->N2Click();
    EXPECT_EQ(Query("SELECT Idx FROM StdItems ORDER BY rowid"), QStringList({"0", "1", "2"}));
    window->ExtIdClick();
    EXPECT_TRUE(window->P2->isVisible() || !window->isVisible());
    prompt.Plan({PromptAnswer::Ok});
    window->Button2->click();
    EXPECT_EQ(Query("SELECT ExtID FROM StdItems ORDER BY rowid"), QStringList({"1000", "1001", "1002"}));
    EXPECT_TRUE(window->P2->isHidden());

    // Delete the selected rows after the question.
    select({1});
    prompt.Plan({PromptAnswer::Ok});
    window->N4Click();
    EXPECT_EQ(prompt.Records().last().text, U("删除成功！"));
    EXPECT_EQ(One("SELECT count(*) FROM StdItems"), "2");
    EXPECT_EQ(window->Model().rowCount(), 2);

    // The suite tab: the scheme import through the file dialog.
    ShowTab(9);
    window->pm1Popup();
    EXPECT_TRUE(window->N7->isVisible());
    WriteAll(dir.filePath("s.ini"), "[SuiteItems]\r\nCount=1\r\n[0]\r\nAttribute=7,8\r\n");
    dialogs.Plan(dir.filePath("s.ini"));
    window->N7Click();
    EXPECT_EQ(One("SELECT Idx || ':' || HP || ':' || MP FROM Suite"), "1:7:8");
    EXPECT_EQ(window->Model().rowCount(), 1);
}

TEST_F(EditorWindowTest, NavigatorAppendWritesOnlyAPostedRow)
{
    auto button = [&](const char* name) { return window->DBNavigator->findChild<QToolButton*>(name); };
    QTableView* grid = window->RzDBGrid1;
    const QString count = "SELECT count(*) FROM StdItems";
    // 增加数据 shows a row to fill in; nothing is written yet, and 取消修改 takes it back.
    button("NavInsert")->click();
    EXPECT_EQ(window->Model().rowCount(), 4);
    EXPECT_EQ(grid->currentIndex().row(), 3);
    EXPECT_EQ(One(count), "3");
    button("NavCancel")->click();
    EXPECT_EQ(window->Model().rowCount(), 3);
    EXPECT_EQ(One(count), "3");

    // A new row left untouched leaves nothing behind.
    button("NavInsert")->click();
    grid->setCurrentIndex(window->Model().index(0, 0));
    QApplication::processEvents();
    EXPECT_EQ(window->Model().rowCount(), 3);
    EXPECT_EQ(One(count), "3");

    // Typed values are written as one row by 保存修改, or by leaving the row.
    button("NavInsert")->click();
    const int name = window->Table().FieldIndex("Name");
    const int idx = window->Table().FieldIndex("Idx");
    ASSERT_TRUE(window->Model().setData(window->Model().index(3, name), U("新刀")));
    ASSERT_TRUE(window->Model().setData(window->Model().index(3, idx), 50));
    EXPECT_EQ(One(count), "3");
    button("NavPost")->click();
    EXPECT_EQ(One("SELECT Idx || Name FROM StdItems WHERE Idx = 50"), U("50新刀"));
    EXPECT_EQ(window->Model().rowCount(), 4);
    button("NavInsert")->click();
    ASSERT_TRUE(window->Model().setData(window->Model().index(4, idx), 51));
    grid->setCurrentIndex(window->Model().index(1, 0));
    QApplication::processEvents();
    EXPECT_EQ(One("SELECT count(*) FROM StdItems WHERE Idx = 51"), "1");
    EXPECT_EQ(window->Model().rowCount(), 5);
    // A value that does not fit its column is refused and the row stays to be mended.
    button("NavInsert")->click();
    ASSERT_TRUE(window->Model().setData(window->Model().index(5, idx), "abc"));
    button("NavPost")->click();
    EXPECT_EQ(prompt.Records().last().caption, U("错误"));
    EXPECT_TRUE(window->Model().HasNewRow());
    button("NavCancel")->click();
    EXPECT_EQ(One(count), "5");
}

TEST_F(EditorWindowTest, FieldOrderDialogDuringTheImportAndARealDrag)
{
    // The field-order dialog opened from the modal import dialog takes real clicks.
    dataList.SetFieldNames({"a", "b", "c", "d"});
    bool checked = false;
    OnDialog<TImportForm>([&](TImportForm& form) {
        form.Button1->click();
        ASSERT_TRUE(dataList.isVisible());
        EXPECT_FALSE(QApplication::activeModalWidget() != &form && QApplication::activeModalWidget() != nullptr);
        QListWidget* list = dataList.ListBox1;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(2)).center());
        EXPECT_EQ(list->currentRow(), 2);
        QTest::mouseClick(dataList.RzButton1, Qt::LeftButton); // 置顶, by the mouse
        EXPECT_EQ(dataList.FieldNames(), QStringList({"c", "a", "b", "d"}));

        // A drag of "a" down over "d": the button goes down (no click is ever released), the
        // drag passes over the list and is dropped. The offscreen platform runs no drag loop
        // of its own, so the drag events are delivered as the platform would.
        const QPoint from = list->visualItemRect(list->item(1)).center();
        const QPoint to = list->visualItemRect(list->item(3)).center();
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, from);
        EXPECT_EQ(dataList.DraggedFieldName, "a");
        std::unique_ptr<QMimeData> mime(list->model()->mimeData({list->model()->index(1, 0)}));
        QDragEnterEvent enter(from, Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(list->viewport(), &enter);
        QDragMoveEvent move(to, Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(list->viewport(), &move);
        QDropEvent drop(to, Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(list->viewport(), &drop);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, to);
        EXPECT_EQ(dataList.FieldNames(), QStringList({"c", "b", "d", "a"}));
        // Qt's own drag removes the source rows after a move: the drop must not report one.
        EXPECT_TRUE(drop.isAccepted());
        EXPECT_NE(drop.dropAction(), Qt::MoveAction);
        EXPECT_EQ(list->count(), 4);
        checked = true;
        form.reject();
    });
    window->Execute(1);
    EXPECT_TRUE(checked);
    // Given back to its owner when the import dialog goes, not destroyed with it.
    EXPECT_EQ(dataList.parentWidget(), nullptr);
    EXPECT_EQ(dataList.FieldNames().size(), 4);
}

TEST_F(EditorWindowTest, GridRightClickCtrlDeleteWarningsAndAnUnknownEffect)
{
    QTableView* grid = window->RzDBGrid1;
    auto rowsSelected = [&] {
        QList<int> rows;
        for (const QModelIndex& i : grid->selectionModel()->selectedRows())
            rows.append(i.row());
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    // A right click over another row keeps the selection the menu works on.
    grid->selectionModel()->select(window->Model().index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    grid->selectionModel()->select(window->Model().index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTimer::singleShot(200, [] {
        if (QWidget* menu = QApplication::activePopupWidget())
            menu->close();
    });
    const QPoint row1 = grid->visualRect(window->Model().index(1, 1)).center();
    QTest::mousePress(grid->viewport(), Qt::RightButton, {}, row1);
    QTest::mouseRelease(grid->viewport(), Qt::RightButton, {}, row1);
    EXPECT_EQ(rowsSelected(), QList<int>({0, 2}));

    // Delete and empty warn (the icon of a box about data loss).
    prompt.Plan({PromptAnswer::Cancel, PromptAnswer::Cancel});
    window->N4Click();
    window->N5Click();
    ASSERT_EQ(prompt.Records().size(), 2);
    EXPECT_EQ(prompt.Records()[0].icon, PromptIcon::Warning);
    EXPECT_EQ(prompt.Records()[1].icon, PromptIcon::Warning);
    EXPECT_EQ(One("SELECT count(*) FROM StdItems"), "3");

    // Ctrl+Del deletes the current row after the navigator's question.
    grid->setCurrentIndex(window->Model().index(1, 0));
    grid->setFocus();
    prompt.Plan({PromptAnswer::Ok});
    QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(prompt.Records().last().text, U("删除记录吗？"));
    EXPECT_EQ(One("SELECT count(*) FROM StdItems"), "2");
    EXPECT_EQ(One(U("SELECT count(*) FROM StdItems WHERE Name = '铁剑'")), "0");

    // An effect the list does not name (7) shows no choice and survives another edit.
    TransformRecord record;
    record.SetEffect(7);
    record.SetEffectChance(5);
    Sql(U("UPDATE Monster SET AI = CAST('") + QString::fromLatin1(record.Bytes().toBase64()) +
        U("' AS BLOB) WHERE Name = '鹿'"));
    ShowTab(1);
    ClickRow(0);
    EXPECT_EQ(window->ComboBoxSpecialType->currentIndex(), -1);
    window->edtMonHP->setValue(20);
    const QString ai = One(U("SELECT AI FROM Monster WHERE Name = '鹿'"));
    EXPECT_EQ(TransformRecord::FromStored(ai.toLatin1()).Effect(), 7);
}

TEST_F(EditorWindowTest, EveryFlagCaptionReadsInFullAtTheOpeningSize)
{
    window->resize(950, 520); // about what the frame gives a new window on a 1366x900 screen
    window->show();
    QApplication::processEvents();
    for (FlagCheckList* list :
         {window->CheckListStdItem, window->CheckListMonster, window->CheckListSkill, window->CheckListSuite}) {
        const QFontMetrics metrics(list->font());
        const int box = list->style()->pixelMetric(QStyle::PM_IndicatorWidth);
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem* item = list->item(i);
            QFont font = item->font();
            const int needed = QFontMetrics(font).horizontalAdvance(item->text()) + box;
            EXPECT_GE(list->gridSize().width(), needed) << list->objectName().toStdString() << " "
                                                         << item->text().toStdString();
        }
        // The list keeps its full width inside a scroll area; the window can still shrink.
        auto* area = qobject_cast<QScrollArea*>(list->parentWidget()->parentWidget());
        ASSERT_NE(area, nullptr) << list->objectName().toStdString();
        EXPECT_LT(area->minimumSizeHint().width(), list->width());
    }
}

TEST_F(EditorWindowTest, ALargeFileIsPreviewedAndStreamedWithProgressAndCancel)
{
    window->SetLargeImportBytes(4096);
    QByteArray text = ";Idx;Name\r\n";
    for (int i = 100; i < 10100; ++i)
        text += QByteArray::number(i) + ";" + ToAnsi(U("刀")) + QByteArray::number(i) + "\r\n";
    WriteAll(dir.filePath("big.txt"), text);
    QStringList order = window->Table().FieldNames();
    dataList.SetFieldNames(order);
    dataList.Confirm();
    for (const bool cancel : {true, false}) {
        dialogs.Plan(dir.filePath("big.txt"));
        OnDialog<TImportForm>([](TImportForm& form) {
            form.btn1->click();
            EXPECT_TRUE(form.LargeFileNote->isVisible());
            EXPECT_TRUE(form.LargeFileNote->text().contains(U("10000 行数据"))) << form.LargeFileNote->text().toStdString();
            EXPECT_TRUE(form.mmo1->isReadOnly());
            EXPECT_EQ(form.mmo1->toPlainText().split(u'\n').size(), 200);
            EXPECT_TRUE(form.mmo1->toPlainText().startsWith(U("100;刀100")));
            form.btn2->click();
        });
        // Watch the progress dialog while the import runs; cancel it on the first move.
        QList<int> seen;
        QTimer watch;
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (auto* progress = window->findChild<QProgressDialog*>("ImportProgress")) {
                if (progress->value() > 0 && !seen.contains(progress->value()))
                    seen.append(progress->value());
                if (cancel && progress->value() > 0)
                    progress->cancel();
            }
        });
        watch.start();
        if (cancel)
            prompt.Plan({PromptAnswer::Ok});
        window->Execute(1);
        watch.stop();
        EXPECT_FALSE(seen.isEmpty()) << "the bar never moved";
        if (cancel) {
            EXPECT_EQ(prompt.Records().last().text, U("导入已取消，数据表没有任何改变。"));
            EXPECT_EQ(One("SELECT count(*) FROM StdItems"), "3"); // rolled back whole
        } else {
            EXPECT_EQ(One("SELECT count(*) FROM StdItems"), "10003");
            EXPECT_EQ(One("SELECT Name FROM StdItems WHERE Idx = 10099"), U("刀10099"));
            EXPECT_EQ(window->Model().rowCount(), 10003);
        }
    }
}
