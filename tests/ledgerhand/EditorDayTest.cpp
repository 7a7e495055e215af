// A designer's day in the editor window, through the real widgets: typed values that are
// refused, the editors of the current row, new rows left behind, the transform name, a
// file that was not converted. Every change is checked in the file by SQL.
#include "ledgerhand/gamedata/TransformRecord.h"
#include "ledgerhand/transfer/ImportDialog.h"
#include "platform/CodePage.h"
#include "tests/ledgerhand/EditorWindowFixture.h"
#include "tests/support/TempDir.h"

#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabBar>
#include <QToolButton>

namespace {
// A message box runs an event loop of its own until it is answered; this prompt does too,
// so that whatever is posted meanwhile (an editor's commit, a deferred delete) runs inside
// it as it would under a real box.
class ModalPrompt final : public Prompt {
public:
    explicit ModalPrompt(ScriptedPrompt& answers) : m_answers(answers) {}
    PromptAnswer Show(const QString& caption, const QString& text, PromptIcon icon, PromptButtons buttons) override
    {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
        return m_answers.Show(caption, text, icon, buttons);
    }

private:
    ScriptedPrompt& m_answers;
};
} // namespace

class EditorDayTest : public EditorWindowTest {
protected:
    QTableView* Grid() { return Child<QTableView>(window.get(), "grid"); }
    QModelIndex Cell(int row, const char* column)
    {
        return window->Model().index(row, window->Table().FieldIndex(QString::fromLatin1(column)));
    }
    // Key presses that carry the characters, as a keyboard or an input method sends them.
    static void Type(QWidget* widget, const QString& text)
    {
        for (qsizetype i = 0; i < text.size();) {
            const qsizetype n = text[i].isHighSurrogate() ? 2 : 1;
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, text.mid(i, n), Qt::NoModifier);
            i += n;
        }
    }
    // Clicks the cell, types the text (its first key opens the editor, as in the grid) and
    // presses Enter; then lets the posted work run.
    void TypeIntoCell(const QModelIndex& cell, const QString& text)
    {
        Grid()->scrollTo(cell);
        QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, Grid()->visualRect(cell).center());
        Type(Grid(), text.left(1));
        QWidget* editor = Grid()->indexWidget(cell);
        ASSERT_NE(editor, nullptr) << "no editor opened";
        Type(editor, text.mid(1));
        QTest::keyClick(editor, Qt::Key_Return);
        Settle();
    }
    static void Settle()
    {
        for (int i = 0; i < 5; ++i)
            QTest::qWait(30);
    }
    void ClickFlag(const char* list, int line)
    {
        auto* flags = Child<FlagCheckList>(window.get(), list);
        QTest::mouseClick(flags->viewport(), Qt::LeftButton, {}, flags->visualItemRect(flags->item(line)).center());
    }
    void ClickTab(int tab)
    {
        QTabBar* bar = Child<QTabWidget>(window.get(), "tabs")->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab).center());
    }
    QToolButton* Nav(const char* name)
    {
        return Child<QWidget>(window.get(), "navigator")->findChild<QToolButton*>(name);
    }
    void ShowWindow()
    {
        window->resize(1100, 700);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
};

TEST_F(EditorDayTest, ARefusedValueAndEnterKeepTheCellAndTheProgram)
{
    ModalPrompt modal(prompt);
    window = std::make_unique<EditorWindow>(modal, dataList, bar, &dialogs);
    window->OpenDatabase(path);
    ShowWindow();
    const QString name35 = QString(35, u'长');
    const struct {
        const char* column;
        QString typed;
        QString message;
    } refused[] = {
        {"Weight", "abc", U("“abc”不是整数：字段 Weight 只接受 -2147483648 到 2147483647 的整数。")},
        {"Weight", "99999999999999999999",
         U("“99999999999999999999”不是整数：字段 Weight 只接受 -2147483648 到 2147483647 的整数。")},
        {"Anicount", "3000000000",
         U("字段 Anicount 的值 3000000000 超出范围：只接受 -2147483648 到 2147483647 的整数。")},
        {"Name", name35, U("字段 Name 最多 15 个字符，输入的文字有 35 个字符。")},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.column);
        prompt.Clear();
        const QModelIndex cell = Cell(1, c.column);
        TypeIntoCell(cell, c.typed);
        ASSERT_EQ(prompt.Records().size(), 1);
        EXPECT_EQ(prompt.Records()[0].caption, U("错误"));
        EXPECT_EQ(prompt.Records()[0].text, c.message);
        // The designer is still on the cell, with what was typed, and the row is as it was.
        EXPECT_EQ(Grid()->currentIndex(), cell);
        auto* editor = qobject_cast<QLineEdit*>(Grid()->indexWidget(cell));
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->text(), c.typed);
        EXPECT_EQ(
            Query(U("SELECT Name || '|' || ifnull(Weight, 'NULL') || '|' || ifnull(Anicount, 'NULL') FROM StdItems "
                    "WHERE Idx = 1")),
            QStringList(U("铁剑|NULL|NULL")));
        // Mended in the same editor: taken, and Enter moves on to the next column.
        editor->selectAll();
        Type(editor, "12");
        QTest::keyClick(editor, Qt::Key_Return);
        Settle();
        EXPECT_EQ(Grid()->currentIndex(), window->Model().index(1, cell.column() + 1));
        EXPECT_EQ(One(QStringLiteral("SELECT %1 FROM StdItems WHERE Idx = 1").arg(QLatin1String(c.column))), "12");
        Sql(U("UPDATE StdItems SET Name = '铁剑', Weight = NULL, Anicount = NULL WHERE Idx = 1"));
        window->ReloadTable();
    }
    // The limits that hold: a name of 15 characters, the largest 32-bit number.
    prompt.Clear();
    TypeIntoCell(Cell(1, "Name"), QString(15, u'长'));
    TypeIntoCell(Cell(1, "Weight"), "2147483647");
    EXPECT_EQ(One("SELECT length(Name) || '|' || Weight FROM StdItems WHERE Idx = 1"), "15|2147483647");
    EXPECT_EQ(prompt.Records().size(), 0);
}

TEST_F(EditorDayTest, TextTheCodePageCannotCarryIsStoredWithAWarningThatNamesIt)
{
    ShowWindow();
    TypeIntoCell(Cell(2, "Name"), U("药한😀"));
    EXPECT_EQ(One("SELECT Name FROM StdItems WHERE Idx = 2"), U("药한😀"));
    ASSERT_EQ(prompt.Records().size(), 1);
    EXPECT_EQ(prompt.Records()[0].icon, PromptIcon::Warning);
    EXPECT_EQ(prompt.Records()[0].text,
              U("字段 Name 中的字符“한😀”不在游戏使用的中文代码页(936)里：导出、复制到剪贴板和游戏中都会变成“?”。"));
}

TEST_F(EditorDayTest, TheEditorsShowTheCurrentRowOrNothingAndShowingNeverWrites)
{
    Sql(U("UPDATE Monster SET SPCode = 4, NAMECOLOR = 300 WHERE Name = '鸡'"));
    ShowWindow();
    ClickTab(1);
    auto* flags = Child<FlagCheckList>(window.get(), "monsterFlags");
    // Showing rows writes nothing: an empty colour stays empty, 300 stays 300.
    ClickRow(1);
    ClickRow(0);
    EXPECT_EQ(Query("SELECT ifnull(NAMECOLOR, 'NULL') FROM Monster ORDER BY rowid"), QStringList({"NULL", "300", "3"}));
    // Another tab and back: the first row is current and the editors show it.
    ClickRow(1);
    ClickTab(2);
    ClickTab(1);
    EXPECT_EQ(Grid()->currentIndex().row(), 0);
    EXPECT_TRUE(flags->isEnabled());
    ClickFlag("monsterFlags", 1);
    EXPECT_EQ(Query("SELECT SPCode FROM Monster ORDER BY rowid"),
              QStringList({QString::number(qint64(1) << flags->Table()[1].Code), "4", "0"}));

    // A new row pending: nothing is current in the table, the editors are disabled.
    Nav("NavInsert")->click();
    EXPECT_FALSE(flags->isEnabled());
    EXPECT_FALSE(Child<QWidget>(window.get(), "GroupTransform")->isEnabled());
    EXPECT_FALSE(Child<QWidget>(window.get(), "nameColour")->isEnabled());
    ClickFlag("monsterFlags", 2);
    Nav("NavCancel")->click();
    EXPECT_EQ(Query("SELECT SPCode FROM Monster ORDER BY rowid"),
              QStringList({QString::number(qint64(1) << flags->Table()[1].Code), "4", "0"}));
    // A filter that leaves no row: nothing to show, nothing enabled.
    Child<QLineEdit>(window.get(), "monsterName")->setText(U("无此怪物"));
    QTest::mouseClick(Child<QPushButton>(window.get(), "monsterSearch"), Qt::LeftButton);
    EXPECT_EQ(window->Model().rowCount(), 0);
    EXPECT_FALSE(flags->isEnabled());
}

TEST_F(EditorDayTest, ANewRowWithValuesIsNeverDroppedWithoutAQuestion)
{
    ShowWindow();
    struct Leave {
        const char* what;
        std::function<void()> act;
        std::function<bool()> left; // whether the window went on
    };
    const Leave ways[] = {
        {"tab", [this] { ClickTab(1); }, [this] { return window->Table().TableName() == "Monster"; }},
        {"category", [this] { QTest::keyClick(Child<QComboBox>(window.get(), "itemCategory"), Qt::Key_Down); },
         [this] { return window->Table().Filter() == "StdMode=0"; }},
        {"close", [this] { window->close(); }, [this] { return !window->isVisible(); }},
    };
    const struct {
        PromptAnswer answer;
        const char* rows; // Idx of the items in the file afterwards
        bool goesOn;
    } answers[] = {{PromptAnswer::Cancel, "0,1,2", false},
                   {PromptAnswer::No, "0,1,2", true},
                   {PromptAnswer::Yes, "0,1,2,77", true}};
    for (const Leave& way : ways) {
        for (const auto& a : answers) {
            SCOPED_TRACE(std::string(way.what) + " " + AnswerText(a.answer).toStdString());
            Sql("DELETE FROM StdItems WHERE Idx = 77");
            window = std::make_unique<EditorWindow>(prompt, dataList, bar, &dialogs);
            window->setAttribute(Qt::WA_DeleteOnClose, false); // the test owns it
            window->OpenDatabase(path);
            ShowWindow();
            prompt.Clear();
            Nav("NavInsert")->click();
            TypeIntoCell(Cell(3, "Idx"), "77");
            prompt.Plan({a.answer});
            way.act();
            Settle();
            ASSERT_EQ(prompt.Records().size(), 1);
            EXPECT_EQ(prompt.Records()[0].text,
                      U("新增的记录还没有保存。是否保存？\n是：保存；否：放弃这条记录；取消：回到这条记录。"));
            EXPECT_EQ(Query("SELECT group_concat(Idx) FROM (SELECT Idx FROM StdItems ORDER BY Idx)"),
                      QStringList(QString::fromLatin1(a.rows)));
            EXPECT_EQ(way.left(), a.goesOn);
            if (!a.goesOn) {
                EXPECT_TRUE(window->Model().HasNewRow());
                EXPECT_EQ(window->Table().TableName(), "StdItems");
                EXPECT_EQ(Child<QTabWidget>(window.get(), "tabs")->currentIndex(), 0);
                EXPECT_EQ(Child<QComboBox>(window.get(), "itemCategory")->currentIndex(), 0);
            }
            window->Model().CancelNewRow();
        }
    }
    // A new row with nothing typed goes without a question.
    window = std::make_unique<EditorWindow>(prompt, dataList, bar, &dialogs);
    window->OpenDatabase(path);
    prompt.Clear();
    Nav("NavInsert")->click();
    ClickTab(1);
    EXPECT_TRUE(prompt.Records().isEmpty());
    EXPECT_EQ(window->Table().TableName(), "Monster");
}

TEST_F(EditorDayTest, TheTransformNameStopsAtFourteenBytesBetweenCharacters)
{
    ShowWindow();
    ClickTab(1);
    ClickRow(1);
    QTest::mouseClick(Child<QComboBox>(window.get(), "transformKind"), Qt::LeftButton);
    Child<QComboBox>(window.get(), "transformKind")->setCurrentIndex(3);
    auto* name = Child<QLineEdit>(window.get(), "nextMonster");
    Type(name, U("A超级无敌祖玛教主"));
    EXPECT_EQ(name->text(), U("A超级无敌祖玛"));
    const QByteArray ai = QByteArray::fromBase64(One(U("SELECT AI FROM Monster WHERE Name = '鸡'")).toLatin1());
    ASSERT_EQ(ai.size(), 24);
    EXPECT_EQ(int(ai[5]), 13); // "A" and six characters of two bytes
    EXPECT_EQ(FromAnsi(ai.mid(6, 13)), U("A超级无敌祖玛"));
    EXPECT_EQ(ai.mid(19, 1), QByteArray(1, '\0'));
    EXPECT_TRUE(name->toolTip().contains(U("14个字节")));
}

TEST_F(EditorDayTest, AFileLeftInTheOldCodePageOnlyShowsItsRows)
{
    QFile::remove(path);
    Sql(U("CREATE TABLE StdItems (Idx INTEGER, Name CHAR(15), Weight INTEGER);"));
    Sql(QStringLiteral("INSERT INTO StdItems VALUES (1, CAST(X'%1' AS TEXT), 5)")
            .arg(QLatin1String(ToAnsi(U("测试")).toHex())));
    prompt.AnswerAll(false); // the conversion is declined
    window = std::make_unique<EditorWindow>(prompt, dataList, bar, &dialogs);
    window->OpenDatabase(path);
    ShowWindow();
    EXPECT_TRUE(Child<QLabel>(window.get(), "readOnlyNote")->isVisible());
    EXPECT_TRUE(Child<QLabel>(window.get(), "readOnlyNote")->text().startsWith(U("只读：")));
    EXPECT_EQ(window->Model().rowCount(), 1);
    // Typing changes nothing; no row can be added; the import says why.
    QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, Grid()->visualRect(Cell(0, "Name")).center());
    QTest::keyClicks(Grid(), "x");
    EXPECT_EQ(Grid()->indexWidget(Cell(0, "Name")), nullptr);
    EXPECT_FALSE(Nav("NavInsert")->isEnabled());
    prompt.Clear();
    window->Execute(1);
    ASSERT_EQ(prompt.Records().size(), 1);
    EXPECT_EQ(prompt.Records()[0].text, window->ReadOnlyReason());
    EXPECT_EQ(One("SELECT hex(Name) || '|' || Weight FROM StdItems"),
              QString::fromLatin1(ToAnsi(U("测试")).toHex().toUpper()) + "|5");
}

TEST_F(EditorDayTest, EachImportStartsFromTheTablesOwnOrder)
{
    // The first import arranges Name before Idx in the field-order dialog.
    OnDialog<ImportDialog>([this](ImportDialog& form) {
        QTest::mouseClick(Child<QPushButton>(&form, "fieldOrder"), Qt::LeftButton);
        QListWidget* list = dataList.FieldList();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        QTest::mouseClick(Child<QPushButton>(&dataList, "moveTop"), Qt::LeftButton);
        QTest::mouseClick(Child<QPushButton>(&dataList, "confirmOrder"), Qt::LeftButton);
        Child<QPlainTextEdit>(&form, "importText")->setPlainText(U("斧;4320"));
        QTest::mouseClick(Child<QPushButton>(&form, "startImport"), Qt::LeftButton);
    });
    window->Execute(1);
    // The next one, without opening the dialog, reads the table's own order.
    OnDialog<ImportDialog>([](ImportDialog& form) {
        Child<QPlainTextEdit>(&form, "importText")->setPlainText(U("3006;4321"));
        QTest::mouseClick(Child<QPushButton>(&form, "startImport"), Qt::LeftButton);
    });
    window->Execute(1);
    EXPECT_EQ(Query("SELECT Idx || '|' || Name FROM StdItems WHERE rowid > 3 ORDER BY rowid"),
              QStringList({U("4320|斧"), U("3006|4321")}));
}

TEST_F(EditorDayTest, MenuOperationsNameWhatTheyChange)
{
    ShowWindow();
    // The ExtID start value is the designer's to set.
    window->ShowExtIdPanel();
    auto* start = Child<QLineEdit>(window.get(), "extIdStart");
    start->selectAll();
    Type(start, "2000");
    prompt.Plan({PromptAnswer::Ok});
    QTest::mouseClick(Child<QPushButton>(window.get(), "extIdRun"), Qt::LeftButton);
    EXPECT_EQ(Query("SELECT ExtID FROM StdItems ORDER BY rowid"), QStringList({"2000", "2001", "2002"}));

    // Renumbering and emptying name the table and the count and default to 取消.
    prompt.Clear();
    prompt.Plan({PromptAnswer::Cancel, PromptAnswer::Cancel});
    window->RenumberAllItems();
    window->EmptyWholeTable();
    ASSERT_EQ(prompt.Records().size(), 2);
    EXPECT_EQ(prompt.Records()[0].text,
              U("是否确定要重新排序？\n表 StdItems 全部 3 个物品的 Idx 都将改为 0 到 2，这将是不可恢复的。"));
    EXPECT_EQ(prompt.Records()[1].text,
              U("确定清空表？清空表前请备份，因为这将是不可恢复的。\n表 StdItems 的全部 3 行数据都将被删除。"));
    for (const PromptRecord& r : prompt.Records())
        EXPECT_EQ(r.buttons, PromptButtons::OkCancelSafe);

    // 怪物: the drop lists of the shown monsters only, and the question says how many.
    Sql("UPDATE Monster SET BURST = 'drops'");
    ClickTab(1);
    auto* race = Child<QComboBox>(window.get(), "monsterRace");
    race->setCurrentIndex(race->findData("51"));
    prompt.Clear();
    prompt.Plan({PromptAnswer::Ok});
    window->ClearMonsterDrops();
    EXPECT_EQ(prompt.Records().last().text, U("是否确定要清空当前显示的 2 个怪物的爆率同读？"));
    EXPECT_EQ(Query("SELECT BURST FROM Monster ORDER BY rowid"), QStringList({"", "", "drops"}));
    // A name search replaces the race filter, and the combo says so; emptied, no filter
    // is in force and 清空所有数据 is offered again.
    Child<QLineEdit>(window.get(), "monsterName")->setText(U("鹿"));
    QTest::mouseClick(Child<QPushButton>(window.get(), "monsterSearch"), Qt::LeftButton);
    EXPECT_EQ(race->currentIndex(), 0);
    window->PrepareRowMenu();
    EXPECT_FALSE(Child<QAction>(window.get(), "emptyTable")->isEnabled());
    Child<QLineEdit>(window.get(), "monsterName")->clear();
    QTest::mouseClick(Child<QPushButton>(window.get(), "monsterSearch"), Qt::LeftButton);
    window->PrepareRowMenu();
    EXPECT_TRUE(Child<QAction>(window.get(), "emptyTable")->isEnabled());

    // The same suite scheme twice: the second time the suites take free numbers.
    ClickTab(9);
    WriteAll(dir.filePath("s.ini"), "[SuiteItems]\r\nCount=2\r\n[0]\r\nAttribute=7,8\r\n[1]\r\nAttribute=9\r\n");
    for (const QString& said : {U("导入了 2 个套装属性方案。"),
                                U("导入了 2 个套装属性方案。\n其中 2 个套装的序号已被占用，改用了新的空闲序号。")}) {
        dialogs.Plan(dir.filePath("s.ini"));
        window->ImportSuiteSchemeFile();
        EXPECT_EQ(prompt.Records().last().text, said);
    }
    EXPECT_EQ(Query("SELECT Idx || ':' || HP FROM Suite ORDER BY Idx"), QStringList({"1:7", "2:9", "3:7", "4:9"}));
    EXPECT_EQ(window->Model().rowCount(), 4);
}
