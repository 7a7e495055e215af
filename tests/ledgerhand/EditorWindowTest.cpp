// The editor window on the offscreen platform over a real database file.
#include "ledgerhand/editor/EditorWindow.h"
#include "ledgerhand/database/Schema.h"
#include "ledgerhand/gamedata/TransformRecord.h"
#include "ledgerhand/transfer/FieldOrderDialog.h"
#include "tests/ledgerhand/EditorWindowFixture.h"

#include "ledgerhand/transfer/ExportWizard.h"
#include "ledgerhand/transfer/ImportDialog.h"
#include "platform/CodePage.h"
#include "tests/support/Child.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QHeaderView>
#include <QListWidget>
#include <QMimeData>
#include <QProgressDialog>
#include <QScrollArea>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

TEST_F(EditorWindowTest, TabsRebindTheGridAndTheFieldOrderList)
{
    EXPECT_EQ(window->Table().TableName(), "StdItems");
    EXPECT_EQ(Child<QTabWidget>(window.get(), "tabs")->count(), 10);
    EXPECT_EQ(Child<QComboBox>(window.get(), "itemCategory")->count(), 101);
    EXPECT_EQ(Child<QComboBox>(window.get(), "itemCategory")->itemText(6), U("5-武器1"));
    EXPECT_EQ(Child<QComboBox>(window.get(), "itemCategory")->itemData(0).toString(), "nil");
    EXPECT_EQ(dataList.FieldNames(), StdItemsSchema().Names());

    // Column titles: the 65 item titles, and names again after a tab change.
    QAbstractItemModel* model = Child<QTableView>(window.get(), "grid")->model();
    Child<QCheckBox>(window.get(), "showFieldNames0")->click();
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), U("序号"));
    EXPECT_EQ(model->headerData(64, Qt::Horizontal).toString(), U("物品规则"));
    ShowTab(1);
    EXPECT_EQ(window->Table().TableName(), "Monster");
    EXPECT_EQ(model->rowCount(), 3);
    EXPECT_EQ(dataList.FieldNames(), MonsterSchema().Names());
    ShowTab(0);
    // The headers stay in step with the box, which keeps its mark across the tab change.
    EXPECT_FALSE(Child<QCheckBox>(window.get(), "showFieldNames0")->isChecked());
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), U("序号"));

    // The level tab composes its table; 枪灵 + 天元心法属性 gives 战士, MentalWarr.
    ShowTab(7);
    EXPECT_EQ(window->Table().TableName(), "Warr");
    Child<QRadioButton>(window.get(), "lancer")->click();
    EXPECT_EQ(window->Table().TableName(), "Spear");
    Child<QRadioButton>(window.get(), "mentalArtLevels")->click();
    EXPECT_EQ(window->Table().TableName(), "MentalWarr");
    EXPECT_TRUE(Child<QRadioButton>(window.get(), "warrior")->isChecked());
    EXPECT_FALSE(Child<QRadioButton>(window.get(), "demonist")->isEnabled());
    EXPECT_FALSE(Child<QRadioButton>(window.get(), "lancer")->isEnabled());
    Child<QRadioButton>(window.get(), "normalLevels")->click();
    EXPECT_EQ(window->Table().TableName(), "Warr");
    EXPECT_TRUE(Child<QRadioButton>(window.get(), "lancer")->isEnabled());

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
    QAbstractItemModel* model = Child<QTableView>(window.get(), "grid")->model();
    Child<QComboBox>(window.get(), "itemCategory")->setCurrentIndex(6); // 5-武器1
    EXPECT_EQ(window->Table().Filter(), "StdMode=5");
    EXPECT_EQ(model->rowCount(), 2);
    Child<QLineEdit>(window.get(), "itemName")->setText(U(" 铁 "));
    Child<QPushButton>(window.get(), "itemSearch")->click();
    EXPECT_EQ(window->Table().Filter(), U("Name like '%铁%'"));
    EXPECT_EQ(model->rowCount(), 1);
    // The controls show the filter in force: the name search replaced the category.
    EXPECT_EQ(Child<QComboBox>(window.get(), "itemCategory")->currentIndex(), 0);
    Child<QComboBox>(window.get(), "itemCategory")->setCurrentIndex(1); // 0-药
    EXPECT_EQ(window->Table().Filter(), "StdMode=0");
    EXPECT_EQ(Child<QLineEdit>(window.get(), "itemName")->text(), "");
    Child<QComboBox>(window.get(), "itemCategory")->setCurrentIndex(0);
    EXPECT_EQ(window->Table().Filter(), "");
    EXPECT_EQ(model->rowCount(), 3);

    // 怪物: a quote found literally; an emptied search leaves the text, switched off.
    ShowTab(1);
    Child<QCheckBox>(window.get(), "monsterExact")->setChecked(true);
    Child<QLineEdit>(window.get(), "monsterName")->setText("it's");
    Child<QPushButton>(window.get(), "monsterSearch")->click();
    EXPECT_EQ(window->Table().Filter(), "Name='it''s'");
    EXPECT_EQ(model->rowCount(), 1);
    Child<QLineEdit>(window.get(), "monsterName")->clear();
    Child<QPushButton>(window.get(), "monsterSearch")->click();
    EXPECT_EQ(window->Table().Filter(), "Name='it''s'");
    EXPECT_FALSE(window->Table().Filtered());
    EXPECT_EQ(model->rowCount(), 3);
    // The race combo filters on Race.
    Child<QComboBox>(window.get(), "monsterRace")
        ->setCurrentIndex(Child<QComboBox>(window.get(), "monsterRace")->findData("80"));
    EXPECT_EQ(window->Table().Filter(), "Race=80");
    EXPECT_EQ(model->rowCount(), 1);
}

// Each change of a filter reads the rowids once: the filter is not switched off first.
TEST_F(EditorWindowTest, EachFilterChangeReadsTheRowidsOnce)
{
    QAbstractItemModel* model = Child<QTableView>(window.get(), "grid")->model();
    auto* race = Child<QComboBox>(window.get(), "monsterRace");
    auto search = [this](const char* tab, const QString& typed) {
        Child<QLineEdit>(window.get(), (std::string(tab) + "Name").c_str())->setText(typed);
        Child<QPushButton>(window.get(), (std::string(tab) + "Search").c_str())->click();
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* filter;
        int rows;
    } const cases[] = {
        {"item category", [this] { Child<QComboBox>(window.get(), "itemCategory")->setCurrentIndex(6); }, "StdMode=5",
         2},
        {"item category none", [this] { Child<QComboBox>(window.get(), "itemCategory")->setCurrentIndex(0); }, "", 3},
        {"item name", [&] { search("item", U("铁")); }, "Name like '%铁%'", 1},
        {"item name emptied", [&] { search("item", ""); }, "", 3},
        {"monster tab", [this] { ShowTab(1); }, "", 3},
        {"race", [&] { race->setCurrentIndex(race->findData("51")); }, "Race=51", 2},
        {"another race", [&] { race->setCurrentIndex(race->findData("80")); }, "Race=80", 1},
        {"race none", [&] { race->setCurrentIndex(0); }, "", 3},
        {"monster name", [&] { search("monster", U("鹿")); }, "Name like '%鹿%'", 1},
        {"monster name emptied", [&] { search("monster", ""); }, "Name like '%鹿%'", 3},
    };
    for (const Case& c : cases) {
        const qint64 before = window->Table().RowIdReads();
        c.change();
        EXPECT_EQ(window->Table().RowIdReads() - before, 1) << c.what;
        EXPECT_EQ(window->Table().Filter(), U(c.filter)) << c.what;
        EXPECT_EQ(model->rowCount(), c.rows) << c.what;
    }
    EXPECT_TRUE(prompt.Records().isEmpty());
}

TEST_F(EditorWindowTest, FlagListsStoreOneColumn)
{
    ClickRow(1);
    FlagCheckList* list = Child<FlagCheckList>(window.get(), "itemFlags");
    list->ToggleLine(17); // 禁止交易
    EXPECT_EQ(One("SELECT Reserved || '|' || SPCode FROM StdItems WHERE Idx = 1"), "0|2");
    // The loaded marks of row 0 (Reserved 3), stored into it line by line.
    ClickRow(0);
    EXPECT_TRUE(list->Marks()[1]);
    EXPECT_TRUE(list->Marks()[2]);
    EXPECT_FALSE(list->Marks()[17]);
    list->ToggleLine(1);
    EXPECT_EQ(One("SELECT Reserved || '|' || SPCode FROM StdItems WHERE Idx = 0"), "2|0");
    Child<QPushButton>(window.get(), "itemSelectAll")->click();
    EXPECT_EQ(One("SELECT Reserved || '|' || SPCode FROM StdItems WHERE Idx = 0"), "8191|536870911");
    Child<QPushButton>(window.get(), "itemInvert")->click();
    EXPECT_EQ(One("SELECT Reserved || '|' || SPCode FROM StdItems WHERE Idx = 0"), "0|0");
    list->ToggleLine(0); // a header does not toggle
    EXPECT_FALSE(list->Marks()[0]);

    // An empty table: the marks change, nothing is stored and no row appears.
    ShowTab(9);
    Child<FlagCheckList>(window.get(), "suiteFlags")->ToggleLine(3);
    EXPECT_TRUE(Child<FlagCheckList>(window.get(), "suiteFlags")->Marks()[3]);
    EXPECT_EQ(One("SELECT count(*) FROM Suite"), "0");
}

TEST_F(EditorWindowTest, MonsterEditors)
{
    ShowTab(1);
    ClickRow(0);
    // An empty NAMECOLOR shows as 0 (white) and stays empty: showing a row never writes it.
    EXPECT_EQ(One(U("SELECT ifnull(NAMECOLOR, 'NULL') FROM Monster WHERE Name = '鹿'")), "NULL");
    EXPECT_EQ(Child<QLabel>(window.get(), "nameColourPreview")->palette().color(QPalette::WindowText),
              QColor(255, 255, 255));
    ClickRow(1);
    EXPECT_EQ(Child<QSlider>(window.get(), "nameColour")->value(), 249);
    EXPECT_EQ(Child<QLabel>(window.get(), "nameColourPreview")->palette().color(QPalette::WindowText),
              QColor(255, 0, 0));
    Child<QSlider>(window.get(), "nameColour")->setValue(7);
    EXPECT_EQ(One(U("SELECT NAMECOLOR FROM Monster WHERE Name = '鸡'")), "7");

    // Kind 3 with amount 300, then kind 1: 300 is stored, 100 is shown.
    EXPECT_TRUE(Child<QSpinBox>(window.get(), "transformAmount")->isHidden());
    Child<QComboBox>(window.get(), "transformKind")->setCurrentIndex(3);
    EXPECT_FALSE(Child<QSpinBox>(window.get(), "transformAmount")->isHidden());
    EXPECT_EQ(Child<QLabel>(window.get(), "nextMonsterLabel")->text(), U("秒后变身为:"));
    Child<QSpinBox>(window.get(), "transformAmount")->setValue(300);
    auto stored = [&] {
        const QString ai = One(U("SELECT AI FROM Monster WHERE Name = '鸡'"));
        return TransformRecord::FromStored(ai.toLatin1());
    };
    EXPECT_EQ(stored().Kind(), 3);
    EXPECT_EQ(stored().Amount(), 300);
    Child<QComboBox>(window.get(), "transformKind")->setCurrentIndex(1);
    EXPECT_EQ(stored().Kind(), 1);
    EXPECT_EQ(stored().Amount(), 300);
    EXPECT_EQ(Child<QSpinBox>(window.get(), "transformAmount")->value(), 100);
    Child<QLineEdit>(window.get(), "nextMonster")->setText(U("鹿"));
    EXPECT_EQ(stored().Amount(), 100);
    EXPECT_EQ(stored().NextMonster(), U("鹿"));

    // Kind 4: the name hides, the revivals move into the first line.
    Child<QComboBox>(window.get(), "transformKind")->setCurrentIndex(4);
    EXPECT_TRUE(Child<QLineEdit>(window.get(), "nextMonster")->isHidden());
    EXPECT_TRUE(Child<QLabel>(window.get(), "secondAmountLabel")->isHidden());
    EXPECT_EQ(Child<QSpinBox>(window.get(), "secondAmount")->pos(), QPoint(240, 17) - EditorWindow::kCanvasOrigin);
    EXPECT_EQ(Child<QSpinBox>(window.get(), "transformAmount")->maximum(), 65535);
    // The effect group shows its fields once an effect is chosen.
    EXPECT_TRUE(Child<QSpinBox>(window.get(), "effectChance")->isHidden());
    Child<QComboBox>(window.get(), "effect")->setCurrentIndex(2);
    emit Child<QComboBox>(window.get(), "effect")->activated(2);
    EXPECT_FALSE(Child<QSpinBox>(window.get(), "effectChance")->isHidden());
    EXPECT_EQ(stored().Effect(), 2);

    // Another row reloads the editors from its own record.
    ClickRow(0);
    EXPECT_EQ(Child<QComboBox>(window.get(), "transformKind")->currentIndex(), 0);
    EXPECT_TRUE(Child<QSpinBox>(window.get(), "transformAmount")->isHidden());
}

TEST_F(EditorWindowTest, ExportThroughTheWizard)
{
    // Two rows selected, the question answered Yes: those two, comma, with titles.
    auto* selection = Child<QTableView>(window.get(), "grid")->selectionModel();
    selection->select(window->Model().index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->select(window->Model().index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    prompt.Plan({PromptAnswer::Yes});
    OnDialog<ExportWizard>([](ExportWizard& wizard) {
        // The text type is chosen at the start; the XML type hides the separators.
        EXPECT_FALSE(Child<QGroupBox>(&wizard, "separatorGroup")->isHidden());
        EXPECT_EQ(Child<QRadioButton>(&wizard, "fileType0")->text(), U("XML文件(*.XML)"));
        Child<QRadioButton>(&wizard, "fileType0")->click();
        EXPECT_TRUE(Child<QGroupBox>(&wizard, "separatorGroup")->isHidden());
        Child<QRadioButton>(&wizard, "fileType2")->click();
        EXPECT_FALSE(Child<QGroupBox>(&wizard, "separatorGroup")->isHidden());
        Child<QRadioButton>(&wizard, "separator1")->click();
        Child<QCheckBox>(&wizard, "titleLine")->setChecked(true);
        Child<QPushButton>(&wizard, "confirm")->click();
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
    OnDialog<ExportWizard>([](ExportWizard& wizard) {
        Child<QRadioButton>(&wizard, "fileType0")->click();
        Child<QPushButton>(&wizard, "confirm")->click();
    });
    dialogs.Plan(dir.filePath("items.xml"));
    window->Execute(0);
    EXPECT_TRUE(ReadAll(dir.filePath("items.xml.txt")).startsWith(ToAnsi(U("0 木剑 5 "))));
    // "其它符号" left empty: the message, the wizard stays on the separator; nothing written.
    OnDialog<ExportWizard>([this](ExportWizard& wizard) {
        Child<QRadioButton>(&wizard, "fileType2")->click();
        Child<QRadioButton>(&wizard, "separator3")->click();
        EXPECT_TRUE(Child<QLineEdit>(&wizard, "otherSeparator")->isEnabled());
        Child<QPushButton>(&wizard, "confirm")->click();
        EXPECT_EQ(prompt.Records().last().text, U("分隔符不能为空！！！"));
        EXPECT_TRUE(wizard.isVisible());
        Child<QPushButton>(&wizard, "cancel")->click();
    });
    window->Execute(0);
    EXPECT_EQ(prompt.Records().last().text, U("分隔符不能为空！！！"));
    EXPECT_EQ(dialogs.captions.size(), 2);
    // A separator that is no single byte of the file's code page is refused, both ways:
    // "，" was written as a NUL byte, "é" as a lone lead byte.
    const QString refused = U("分隔符必须是一个英文半角字符（如 | 或 #），不能是中文或全角符号！！！");
    for (const QString& separator : {U("，"), U("｜"), QStringLiteral("é")}) {
        OnDialog<ExportWizard>([this, separator, refused](ExportWizard& wizard) {
            Child<QRadioButton>(&wizard, "fileType2")->click();
            Child<QRadioButton>(&wizard, "separator3")->click();
            Child<QLineEdit>(&wizard, "otherSeparator")->setText(separator);
            Child<QPushButton>(&wizard, "confirm")->click();
            // Refused, the wizard stays open on the separator: a usable one goes on.
            EXPECT_EQ(prompt.Records().last().text, refused);
            EXPECT_TRUE(wizard.isVisible());
            Child<QPushButton>(&wizard, "cancel")->click();
        });
        window->Execute(0);
        EXPECT_EQ(prompt.Records().last().text, refused) << separator.toStdString();
        OnDialog<ImportDialog>([separator](ImportDialog& form) {
            Child<QRadioButton>(&form, "separator3")->click();
            Child<QLineEdit>(&form, "otherSeparator")->setText(separator);
            Child<QPlainTextEdit>(&form, "importText")->setPlainText(U("60") + separator + U("x"));
            Child<QPushButton>(&form, "startImport")->click();
        });
        window->Execute(1);
        EXPECT_EQ(prompt.Records().last().text, refused);
    }
    EXPECT_EQ(dialogs.captions.size(), 2); // no file was chosen or written
    EXPECT_EQ(One("SELECT count(*) FROM StdItems WHERE Idx = 60"), "0");
}

TEST_F(EditorWindowTest, ImportThroughTheDialogs)
{
    // An order confirmed during the import: Name first, then Idx; the other fields follow in
    // table order.
    QStringList order = window->Table().FieldNames();
    order.swapItemsAt(0, 1);
    OnDialog<ImportDialog>([&](ImportDialog& form) {
        dataList.SetFieldNames(order);
        dataList.Confirm();
        Child<QPlainTextEdit>(&form, "importText")->setPlainText(U("新剑;40\n\nno separator\n旧剑;41"));
        Child<QPushButton>(&form, "startImport")->click();
    });
    window->Execute(1);
    EXPECT_EQ(Query("SELECT Name || Idx FROM StdItems WHERE Idx >= 40 ORDER BY Idx"),
              QStringList({U("新剑40"), U("旧剑41")}));
    EXPECT_EQ(window->Model().rowCount(), 5);
    EXPECT_EQ(window->Table().RecNo(), 4); // the last row posted
    EXPECT_TRUE(bar.isHidden());

    // 取消 empties the list: the next import takes the table's own order.
    dataList.CancelOrder();
    EXPECT_FALSE(dataList.OrderConfirmed());
    OnDialog<ImportDialog>([](ImportDialog& form) {
        Child<QRadioButton>(&form, "separator1")->click();
        Child<QPlainTextEdit>(&form, "importText")->setPlainText("42,x");
        Child<QPushButton>(&form, "startImport")->click();
    });
    window->Execute(1);
    EXPECT_EQ(One("SELECT Name FROM StdItems WHERE Idx = 42"), "x");

    // Loading a file drops its ";" lines; the dialog can also be left without importing.
    WriteAll(dir.filePath("in.txt"), ToAnsi(U(";Idx;Name\r\n43;载入\r\n")));
    dialogs.Plan(dir.filePath("in.txt"));
    OnDialog<ImportDialog>([](ImportDialog& form) {
        Child<QPushButton>(&form, "loadFile")->click();
        EXPECT_EQ(Child<QPlainTextEdit>(&form, "importText")->toPlainText(), U("43;载入"));
        form.reject();
    });
    window->Execute(1);
    EXPECT_EQ(One("SELECT count(*) FROM StdItems WHERE Idx = 43"), "0");
}

TEST_F(EditorWindowTest, FieldOrderButtonsAndDrag)
{
    dataList.SetFieldNames({"a", "b", "c", "d"});
    dataList.FieldList()->setCurrentRow(0);
    dataList.MoveSelected(1); // 向上 on the first: stays
    EXPECT_EQ(dataList.FieldNames(), QStringList({"a", "b", "c", "d"}));
    dataList.MoveSelected(3); // 置底
    EXPECT_EQ(dataList.FieldNames(), QStringList({"b", "c", "d", "a"}));
    dataList.MoveSelected(2); // 向下 on the last: stays
    dataList.FieldList()->setCurrentRow(2);
    dataList.MoveSelected(0); // 置顶
    EXPECT_EQ(dataList.FieldNames(), QStringList({"d", "b", "c", "a"}));
    dataList.FieldList()->setCurrentRow(1);
    dataList.TakePressedName();
    EXPECT_EQ(dataList.DraggedName(), "b");
    dataList.MoveDraggedTo(3); // the move happens while dragging
    EXPECT_EQ(dataList.FieldNames(), QStringList({"d", "c", "a", "b"}));
    dataList.MoveSelected(4); // 删除
    EXPECT_EQ(dataList.FieldNames(), QStringList({"d", "c", "a"}));
    dataList.FieldList()->clearSelection();
    dataList.FieldList()->setCurrentRow(-1);
    FieldOrderDialog withPrompt(nullptr, &prompt);
    withPrompt.SetFieldNames({"x"});
    withPrompt.MoveSelected(0);
    EXPECT_EQ(prompt.Records().last().text, U("请选择一个字段名！"));
}

TEST_F(EditorWindowTest, PopupMenuOperations)
{
    auto select = [&](std::initializer_list<int> rows) {
        Child<QTableView>(window.get(), "grid")->clearSelection();
        for (int r : rows)
            Child<QTableView>(window.get(), "grid")
                ->selectionModel()
                ->select(window->Model().index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    window->PrepareRowMenu();
    EXPECT_FALSE(Child<QAction>(window.get(), "copyRows")->isEnabled());
    EXPECT_TRUE(Child<QAction>(window.get(), "renumberItems")->isVisible());
    EXPECT_FALSE(Child<QAction>(window.get(), "clearDrops")->isVisible());
    select({0, 2});
    window->PrepareRowMenu();
    EXPECT_TRUE(Child<QAction>(window.get(), "copyRows")->isEnabled());
    window->CopySelectedRows();
    EXPECT_EQ(prompt.Records().last().text, U("复制成功！"));
    const QStringList copied = QApplication::clipboard()->text().split(QStringLiteral("\r\n"));
    ASSERT_EQ(copied.size(), 2);
    EXPECT_TRUE(copied[1].startsWith(U("2;金创药;")));

    // Renumber, then the ExtID panel.
    prompt.Plan({PromptAnswer::Ok});
    window->RenumberAllItems();
    EXPECT_EQ(Query("SELECT Idx FROM StdItems ORDER BY rowid"), QStringList({"0", "1", "2"}));
    window->ShowExtIdPanel();
    EXPECT_TRUE(Child<QFrame>(window.get(), "extIdPanel")->isVisible() || !window->isVisible());
    prompt.Plan({PromptAnswer::Ok});
    Child<QPushButton>(window.get(), "extIdRun")->click();
    EXPECT_EQ(Query("SELECT ExtID FROM StdItems ORDER BY rowid"), QStringList({"1000", "1001", "1002"}));
    EXPECT_TRUE(Child<QFrame>(window.get(), "extIdPanel")->isHidden());

    // Delete the selected rows after the question.
    select({1});
    prompt.Plan({PromptAnswer::Ok});
    window->DeleteSelection();
    EXPECT_EQ(prompt.Records().last().text, U("删除成功！"));
    EXPECT_EQ(One("SELECT count(*) FROM StdItems"), "2");
    EXPECT_EQ(window->Model().rowCount(), 2);

    // The suite tab: the scheme import through the file dialog.
    ShowTab(9);
    window->PrepareRowMenu();
    EXPECT_TRUE(Child<QAction>(window.get(), "importSuiteScheme")->isVisible());
    WriteAll(dir.filePath("s.ini"), "[SuiteItems]\r\nCount=1\r\n[0]\r\nAttribute=7,8\r\n");
    dialogs.Plan(dir.filePath("s.ini"));
    window->ImportSuiteSchemeFile();
    EXPECT_EQ(One("SELECT Idx || ':' || HP || ':' || MP FROM Suite"), "1:7:8");
    EXPECT_EQ(window->Model().rowCount(), 1);
}

TEST_F(EditorWindowTest, NavigatorAppendWritesOnlyAPostedRow)
{
    auto button = [&](const char* name) {
        return Child<QWidget>(window.get(), "navigator")->findChild<QToolButton*>(name);
    };
    QTableView* grid = Child<QTableView>(window.get(), "grid");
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
    // A value that does not fit its column is refused as it is typed; the row stays.
    button("NavInsert")->click();
    ASSERT_FALSE(window->Model().setData(window->Model().index(5, idx), "abc"));
    QTest::qWait(50);
    EXPECT_EQ(prompt.Records().last().caption, U("错误"));
    EXPECT_TRUE(window->Model().HasNewRow());
    button("NavCancel")->click();
    EXPECT_EQ(One(count), "5");
}

TEST_F(EditorWindowTest, FieldOrderDialogDuringTheImportAndARealDrag)
{
    // The field-order dialog opened from the modal import dialog takes real clicks.
    bool checked = false;
    OnDialog<ImportDialog>([&](ImportDialog& form) {
        dataList.SetFieldNames({"a", "b", "c", "d"});
        Child<QPushButton>(&form, "fieldOrder")->click();
        ASSERT_TRUE(dataList.isVisible());
        EXPECT_FALSE(QApplication::activeModalWidget() != &form && QApplication::activeModalWidget() != nullptr);
        QListWidget* list = dataList.FieldList();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(2)).center());
        EXPECT_EQ(list->currentRow(), 2);
        QTest::mouseClick(Child<QPushButton>(&dataList, "moveTop"), Qt::LeftButton); // 置顶, by the mouse
        EXPECT_EQ(dataList.FieldNames(), QStringList({"c", "a", "b", "d"}));

        // A drag of "a" down over "d": the button goes down (no click is ever released), the
        // drag passes over the list and is dropped. The offscreen platform runs no drag loop
        // of its own, so the drag events are delivered as the platform would.
        const QPoint from = list->visualItemRect(list->item(1)).center();
        const QPoint to = list->visualItemRect(list->item(3)).center();
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, from);
        EXPECT_EQ(dataList.DraggedName(), "a");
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
    QTableView* grid = Child<QTableView>(window.get(), "grid");
    auto rowsSelected = [&] {
        QList<int> rows;
        for (const QModelIndex& i : grid->selectionModel()->selectedRows())
            rows.append(i.row());
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    // A right click over another row keeps the selection the menu works on.
    grid->selectionModel()->select(window->Model().index(0, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    grid->selectionModel()->select(window->Model().index(2, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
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
    window->DeleteSelection();
    window->EmptyWholeTable();
    ASSERT_EQ(prompt.Records().size(), 2);
    EXPECT_EQ(prompt.Records()[0].icon, PromptIcon::Warning);
    EXPECT_EQ(prompt.Records()[1].icon, PromptIcon::Warning);
    EXPECT_EQ(One("SELECT count(*) FROM StdItems"), "3");

    // Ctrl+Del deletes the current row after the navigator's question.
    grid->setCurrentIndex(window->Model().index(1, 0));
    grid->setFocus();
    prompt.Plan({PromptAnswer::Ok});
    QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(prompt.Records().last().text, U("删除记录吗？\n表 StdItems 第 2 行：1 铁剑"));
    EXPECT_EQ(prompt.Records().last().buttons, PromptButtons::OkCancelSafe);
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
    EXPECT_EQ(Child<QComboBox>(window.get(), "effect")->currentIndex(), -1);
    Child<QSpinBox>(window.get(), "transformAmount")->setValue(20);
    const QString ai = One(U("SELECT AI FROM Monster WHERE Name = '鹿'"));
    EXPECT_EQ(TransformRecord::FromStored(ai.toLatin1()).Effect(), 7);
}

TEST_F(EditorWindowTest, EveryFlagCaptionReadsInFullAtTheOpeningSize)
{
    window->resize(950, 520); // about what the frame gives a new window on a 1366x900 screen
    window->show();
    QApplication::processEvents();
    for (FlagCheckList* list :
         {Child<FlagCheckList>(window.get(), "itemFlags"), Child<FlagCheckList>(window.get(), "monsterFlags"),
          Child<FlagCheckList>(window.get(), "skillFlags"), Child<FlagCheckList>(window.get(), "suiteFlags")}) {
        const QFontMetrics metrics(list->font());
        const int box = list->style()->pixelMetric(QStyle::PM_IndicatorWidth);
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem* item = list->item(i);
            QFont font = item->font();
            const int needed = QFontMetrics(font).horizontalAdvance(item->text()) + box;
            EXPECT_GE(list->gridSize().width(), needed)
                << list->objectName().toStdString() << " " << item->text().toStdString();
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
    text += "\r\n"; // the export's last line: empty, not a row
    WriteAll(dir.filePath("big.txt"), text);
    window->resize(950, 520);
    window->show();
    QStringList order = window->Table().FieldNames();
    dataList.SetFieldNames(order);
    dataList.Confirm();
    for (const bool cancel : {true, false}) {
        dialogs.Plan(dir.filePath("big.txt"));
        OnDialog<ImportDialog>([](ImportDialog& form) {
            Child<QPushButton>(&form, "loadFile")->click();
            EXPECT_TRUE(Child<QLabel>(&form, "largeFileNote")->isVisible());
            EXPECT_TRUE(Child<QLabel>(&form, "largeFileNote")->text().contains(U("10000 行数据")))
                << Child<QLabel>(&form, "largeFileNote")->text().toStdString();
            EXPECT_TRUE(Child<QPlainTextEdit>(&form, "importText")->isReadOnly());
            EXPECT_EQ(Child<QPlainTextEdit>(&form, "importText")->toPlainText().split(u'\n').size(), 200);
            EXPECT_TRUE(Child<QPlainTextEdit>(&form, "importText")->toPlainText().startsWith(U("100;刀100")));
            Child<QPushButton>(&form, "startImport")->click();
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
            // The last row imported is current and in view.
            QTableView* grid = Child<QTableView>(window.get(), "grid");
            EXPECT_EQ(grid->currentIndex().row(), 10002);
            EXPECT_TRUE(grid->viewport()->rect().contains(grid->visualRect(grid->currentIndex()).center()));
        }
    }
}

TEST_F(EditorWindowTest, AnImportFailingPartWayNamesTheLineAndTheCountThenRollsBackOrKeeps)
{
    window->resize(950, 520);
    window->show();
    window->SetLargeImportBytes(4096);
    QByteArray text = ";Idx;Name\r\n";
    for (int i = 100; i < 5100; ++i) // file lines 2 to 5001; letters for Idx on line 4002
        text += (i == 4100 ? QByteArray("x") : QByteArray::number(i)) + ";n" + QByteArray::number(i) + "\r\n";
    WriteAll(dir.filePath("big.txt"), text);
    const QString question =
        U("导入没有完成：第 4002 行: “x”不是整数：字段 Idx 只接受 -2147483648 到 2147483647 的整数。\n\n"
          "在此之前已导入 4000 行。保留这 4000 行吗？\n"
          "选择“否”撤销本次导入，数据表保持导入前的样子。");
    struct Case {
        PromptAnswer answer;
        const char* rows;
    } cases[] = {{PromptAnswer::No, "3"}, {PromptAnswer::Yes, "4003"}};
    for (const Case& c : cases) {
        dialogs.Plan(dir.filePath("big.txt"));
        OnDialog<ImportDialog>([](ImportDialog& form) {
            QTest::mouseClick(Child<QPushButton>(&form, "loadFile"), Qt::LeftButton);
            QTest::mouseClick(Child<QPushButton>(&form, "startImport"), Qt::LeftButton);
        });
        prompt.Clear();
        prompt.Plan({c.answer});
        window->Execute(1);
        ASSERT_EQ(prompt.Texts(), QStringList{question});
        EXPECT_EQ(prompt.Records()[0].buttons, PromptButtons::YesNo);
        EXPECT_EQ(One("SELECT count(*) FROM StdItems"), c.rows);
        EXPECT_EQ(QString::number(window->Model().rowCount()), c.rows);
        EXPECT_TRUE(sqlite3_get_autocommit(window->Table().Database()->Handle()));
        EXPECT_EQ(window->findChild<QProgressDialog*>("ImportProgress"), nullptr);
    }
    EXPECT_EQ(One("SELECT max(Idx) FROM StdItems"), "4099");
    // The rows kept are shown, the last of them current and in view.
    QTableView* grid = Child<QTableView>(window.get(), "grid");
    EXPECT_EQ(grid->currentIndex().row(), 4002);
    EXPECT_TRUE(grid->viewport()->rect().contains(grid->visualRect(grid->currentIndex()).center()));

    // Typed lines the same way: the line of the memo; nothing before it, nothing to keep.
    for (const QStringList& typed : {QStringList{"7;a", "q;b"}, QStringList{"q;b", "7;a"}}) {
        OnDialog<ImportDialog>([typed](ImportDialog& form) {
            QPlainTextEdit* memo = Child<QPlainTextEdit>(&form, "importText");
            QTest::keyClicks(memo, typed[0]);
            QTest::keyClick(memo, Qt::Key_Return);
            QTest::keyClicks(memo, typed[1]);
            QTest::mouseClick(Child<QPushButton>(&form, "startImport"), Qt::LeftButton);
        });
        prompt.Clear();
        prompt.Plan({PromptAnswer::No});
        window->Execute(1);
        EXPECT_EQ(One("SELECT count(*) FROM StdItems"), "4003") << typed.join(' ').toStdString();
    }
    EXPECT_EQ(
        prompt.Texts(),
        QStringList{U(
            "导入没有完成：第 1 行: “q”不是整数：字段 Idx 只接受 -2147483648 到 2147483647 的整数。\n\n没有导入任何数据。")});
    EXPECT_EQ(prompt.Pending(), 1);
}
