/*
 * Builds the main window as an MDI area in which each subwindow holds one TFrmDBMain editor for
 * one database path, and the path is that subwindow's title. The constructor takes or creates the
 * Prompt and FileDialogs, builds the actions, menus and tool bar, and puts the progress bar into
 * the status bar. The progress bar, the field-order dialog and the prompt are handed to each
 * editor window created here. Opening runs FileOpen1Execute, then OpenChosenFile, then
 * OpenDatabaseWindow, which reuses a subwindow whose title equals the path. A 200 ms timer and
 * subwindow activation keep the export, import and edit actions matched to the active window and
 * the focused edit control.
 */
#include "ledgerhand/shell/MainForm.h"

#include "ledgerhand/editor/FrmDBMain.h"
#include "ledgerhand/shell/AboutBox.h"
#include "ledgerhand/transfer/DataListMain.h"
#include "platform/QtFileDialogs.h"
#include "platform/QtPrompt.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QSettings>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QTextEdit>
#include <QToolBar>

namespace {
// The same icon in three sizes from the resource file, so that Qt can pick the one nearest the
// size it draws.
QIcon ProgramIcon()
{
    QIcon icon;
    for (const char* size : {"32", "48", "64"})
        icon.addFile(QStringLiteral(":/icons/ledgerhand-%1.png").arg(QLatin1String(size)));
    return icon;
}

// Every caption and hint in this file is UTF-8 Chinese; this turns it into a QString.
QString U(const char* text)
{
    return QString::fromUtf8(text);
}
} // namespace

TMainForm::TMainForm(Prompt* prompt, FileDialogs* dialogs, QWidget* parent) : QMainWindow(parent)
{
    // A null seam is replaced by a real implementation owned through m_ownPrompt or m_ownDialogs.
    // m_prompt and m_dialogs are used from here on, whoever owns them.
    if (!prompt) {
        m_ownPrompt = std::make_unique<QtPrompt>(this);
        prompt = m_ownPrompt.get();
    }
    if (!dialogs) {
        m_ownDialogs = std::make_unique<QtFileDialogs>(this);
        dialogs = m_ownDialogs.get();
    }
    m_prompt = prompt;
    m_dialogs = dialogs;

    setObjectName("MainForm");
    setWindowTitle(U("Lumarin引擎版本数据库管理工具 (Lorebook DB Manager Ver20251225)"));
    m_mdi = new QMdiArea(this);
    m_mdi->setObjectName("MdiArea");
    m_mdi->setBackground(palette().dark());
    setCentralWidget(m_mdi);

    // One field-order dialog for the whole frame; every editor window gets a reference to it in
    // OpenDatabaseWindow.
    m_about = new TAboutBox(this);
    m_dataList = new TDataListMain(this, m_prompt);

    BuildMenus();

    auto* pane1 = new QLabel(U("Lumarin引擎版本数据库管理工具"));
    pane1->setObjectName("RzStatusPane1");
    pane1->setFixedWidth(240);
    // The progress bar is hidden until an editor shows it; it is passed by reference to each
    // TFrmDBMain.
    Bar = new QProgressBar;
    Bar->setObjectName("Bar");
    Bar->setFixedWidth(717);
    Bar->setFormat(QStringLiteral("%p%"));
    Bar->hide();
    auto* pane2 = new QLabel(U("版本：Ver3.0"));
    pane2->setObjectName("RzStatusPane2");
    statusBar()->setObjectName("RzStatusBar1");
    statusBar()->setFixedHeight(20 + 6);
    statusBar()->addWidget(pane1);
    statusBar()->addWidget(Bar);
    statusBar()->addPermanentWidget(pane2);

    // Activation changes which editor export and import would act on, so their enabled state is
    // refreshed at once. The call below sets the start state, which is disabled because no window
    // is open yet.
    connect(m_mdi, &QMdiArea::subWindowActivated, this, &TMainForm::ActFileImportUpdate);
    ActFileImportUpdate();
    // Actions are brought up to date while the program idles, as the user works.
    m_actionUpdate.setInterval(200);
    connect(&m_actionUpdate, &QTimer::timeout, this, [this] {
        ActFileImportUpdate();
        EditActionsUpdate();
    });
    m_actionUpdate.start();
    // 1062 wide; the height is 592 plus the menu bar's own height plus a fixed 46.
    resize(1062, 592 + menuBar()->sizeHint().height() + 26 + 20);
    // Centred in the available area of the primary screen. Without a screen the window keeps Qt's
    // default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

TMainForm::~TMainForm()
{
    // Closing the frame's window hides the children, which activates others: the frame's
    // slots must not run while it is half destroyed.
    disconnect(m_mdi, nullptr, this, nullptr);
}

// The hint is split at its first '|': the part before it is the tool tip and the rest the status
// tip. For example, "Open|Open a file" gives "Open" and "Open a file". A hint without '|' becomes
// both. The tag is kept as the action's data for ActFileExecute.
QAction* TMainForm::MakeAction(const char* name, const char* caption, const char* hint, int tag)
{
    auto* action = new QAction(U(caption), this);
    action->setObjectName(name);
    const QString h = U(hint);
    const qsizetype bar = h.indexOf(u'|');
    action->setToolTip(bar < 0 ? h : h.left(bar));
    action->setStatusTip(bar < 0 ? h : h.mid(bar + 1));
    action->setData(tag);
    return action;
}

void TMainForm::BuildMenus()
{
    FileOpen1 = MakeAction("FileOpen1", "打开数据库(&O)", "Open|Open a file");
    FileOpen1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    FileClose1 = MakeAction("FileClose1", "关闭数据库(&C)", "Close|Close current file");
    FileExit1 = MakeAction("FileExit1", "退出(&X)", "Exit|Exit application");
    // Tags 0 and 1 are the values ActFileExecute passes on to the editor's Execute for export and
    // import.
    ActFileExport = MakeAction("ActFileExport", "导出(&E)", "选择的数据导出", 0);
    ActFileImport = MakeAction("ActFileImport", "导入(&I)", "导入数据", 1);
    EditCut1 = MakeAction("EditCut1", "剪切(&t)", "剪切|剪切的选择，并把它放在剪贴板中");
    EditCut1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    // Cut and copy start disabled. The first timer tick of EditActionsUpdate sets all three edit
    // actions from the focused widget.
    EditCut1->setEnabled(false);
    EditCopy1 = MakeAction("EditCopy1", "复制(&C)", "复制|复制选择，并把它放在剪贴板上");
    EditCopy1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    EditCopy1->setEnabled(false);
    EditPaste1 = MakeAction("EditPaste1", "粘贴(&P)", "粘贴|插入剪贴板中的内容");
    EditPaste1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    WindowCascade1 = MakeAction("WindowCascade1", "层叠窗口(&C)", "层叠窗口");
    WindowTileHorizontal1 = MakeAction("WindowTileHorizontal1", "水平平铺(&H)", "水平平铺");
    WindowTileVertical1 = MakeAction("WindowTileVertical1", "垂直平铺(&V)", "垂直平铺");
    WindowMinimizeAll1 = MakeAction("WindowMinimizeAll1", "最小化所有窗口(&M)", "最小化所有窗口");
    WindowArrangeAll1 = MakeAction("WindowArrangeAll1", "重排全部窗排(&A)", "重排全部窗排");
    HelpAbout1 = MakeAction("HelpAbout1", "关于(&A)", "关于");

    connect(FileOpen1, &QAction::triggered, this, &TMainForm::FileOpen1Execute);
    // The current child, also while another application is active.
    connect(FileClose1, &QAction::triggered, this, [this] {
        if (QMdiSubWindow* w = m_mdi->currentSubWindow())
            w->close();
    });
    connect(FileExit1, &QAction::triggered, this, &QWidget::close);
    connect(ActFileExport, &QAction::triggered, this, [this] { ActFileExecute(ActFileExport); });
    connect(ActFileImport, &QAction::triggered, this, [this] { ActFileExecute(ActFileImport); });
    // Calls the named slot on whatever widget has focus. A widget without such a slot makes
    // invokeMethod fail and nothing happens. EditActionsUpdate only enables these actions for the
    // three text edit classes.
    auto focusedEdit = [](const char* slot) {
        if (QWidget* w = QApplication::focusWidget())
            QMetaObject::invokeMethod(w, slot);
    };
    connect(EditCut1, &QAction::triggered, this, [=] { focusedEdit("cut"); });
    connect(EditCopy1, &QAction::triggered, this, [=] { focusedEdit("copy"); });
    connect(EditPaste1, &QAction::triggered, this, [=] { focusedEdit("paste"); });
    connect(WindowCascade1, &QAction::triggered, m_mdi, &QMdiArea::cascadeSubWindows);
    connect(WindowTileHorizontal1, &QAction::triggered, this, [this] { TileChildren(Qt::Horizontal); });
    connect(WindowTileVertical1, &QAction::triggered, this, [this] { TileChildren(Qt::Vertical); });
    connect(WindowMinimizeAll1, &QAction::triggered, this, [this] {
        for (QMdiSubWindow* w : m_mdi->subWindowList())
            w->showMinimized();
    });
    connect(WindowArrangeAll1, &QAction::triggered, this, &TMainForm::ArrangeMinimized);
    connect(HelpAbout1, &QAction::triggered, this, [this] { m_about->exec(); });

    QMenu* file = menuBar()->addMenu(U("文件(&F)"));
    file->addAction(FileOpen1);
    file->addAction(FileClose1);
    file->addSeparator();
    // A copy of the file before an open changes it (conversion, upgrade); kept across runs.
    ActBackupBeforeChange = new QAction(U("打开时修改前备份数据库(&B)"), this);
    ActBackupBeforeChange->setObjectName("ActBackupBeforeChange");
    ActBackupBeforeChange->setCheckable(true);
    // QSettings() uses the organisation and application names set before the frame is built; the
    // option is on when nothing is stored yet.
    ActBackupBeforeChange->setChecked(QSettings().value(QStringLiteral("BackupBeforeChange"), true).toBool());
    connect(ActBackupBeforeChange, &QAction::toggled, this,
            [](bool on) { QSettings().setValue(QStringLiteral("BackupBeforeChange"), on); });
    file->addAction(ActBackupBeforeChange);
    file->addSeparator();
    file->addAction(FileExit1);
    QMenu* edit = menuBar()->addMenu(U("编辑(&E)"));
    edit->addActions({EditCut1, EditCopy1, EditPaste1});
    QMenu* window = menuBar()->addMenu(U("窗口(&W)"));
    window->setObjectName("WindowMenu");
    window->addActions(
        {WindowCascade1, WindowTileHorizontal1, WindowTileVertical1, WindowMinimizeAll1, WindowArrangeAll1});
    // The menu is rebuilt each time it opens. The previous child entries, marked with the "child"
    // property, are removed, then one checkable entry is added per subwindow, and the current one
    // is checked.
    connect(window, &QMenu::aboutToShow, this, [this, window] {
        // The list of open children below the window commands.
        for (QAction* a : window->actions())
            if (a->property("child").toBool())
                window->removeAction(a);
        for (QMdiSubWindow* w : m_mdi->subWindowList()) {
            QAction* a = window->addAction(w->windowTitle(), this, [this, w] { m_mdi->setActiveSubWindow(w); });
            a->setProperty("child", true);
            a->setCheckable(true);
            a->setChecked(w == m_mdi->currentSubWindow());
        }
    });
    QMenu* help = menuBar()->addMenu(U("帮助(&H)"));
    help->addAction(HelpAbout1);

    // The tool bar shares the menu's action objects, so enabling or disabling an action affects
    // both places.
    auto* tools = addToolBar(QStringLiteral("ToolBar2"));
    tools->setObjectName("ToolBar2");
    tools->setIconSize(QSize(26, 26));
    tools->addActions({FileOpen1, FileClose1});
    tools->addSeparator();
    tools->addActions({ActFileExport, ActFileImport});
    tools->addSeparator();
    tools->addActions({EditCut1, EditCopy1, EditPaste1});
    tools->addSeparator();
    tools->addActions({WindowCascade1, WindowTileHorizontal1, WindowTileVertical1});
    tools->addSeparator();
}

// An empty path means the dialog was cancelled.
void TMainForm::FileOpen1Execute()
{
    const QString path = m_dialogs->OpenFile(U("打开数据库"), QStringLiteral("All files (*)"), QString());
    if (path.isEmpty())
        return;
    OpenChosenFile(path);
}

// Only a-z are upper-cased, so the test ignores ASCII case. Any path containing the name is
// refused; for example, ".../chronbook.db.bak" becomes ".../CHRONBOOK.DB.BAK" and matches.
void TMainForm::OpenChosenFile(const QString& path)
{
    QString upper = path;
    for (QChar& c : upper)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 32);
    if (upper.contains(QLatin1String("CHRONBOOK.DB"))) {
        m_prompt->Inform(U("提示"), U("选择的数据库文件错误，当前工具仅支持打开\"Lorebook.DB\""));
        return;
    }
    OpenDatabaseWindow(path);
}

// A path that does not exist is ignored without a message.
void TMainForm::OpenDatabaseWindow(const QString& path)
{
    if (!QFileInfo::exists(path))
        return;
    // Windows are matched by exact title text, so the same file under a differently written path
    // opens a second window.
    for (QMdiSubWindow* child : m_mdi->subWindowList(QMdiArea::CreationOrder)) {
        if (child->windowTitle() != path)
            continue;
        // If the active window is maximised, the found window is shown maximised in its place, so
        // the area stays in the maximised view.
        QMdiSubWindow* active = m_mdi->currentSubWindow();
        if (active && active->isMaximized()) {
            active->showNormal();
            child->showMaximized();
        } else {
            child->showNormal();
        }
        m_mdi->setActiveSubWindow(child);
        return;
    }
    // Each editor gets the prompt, the shared field-order dialog, the shared progress bar and the
    // file dialogs.
    auto* window = new TFrmDBMain(*m_prompt, *m_dataList, *Bar, m_dialogs);
    QMdiSubWindow* sub = m_mdi->addSubWindow(window);
    sub->setWindowIcon(ProgramIcon());
    // Closing the subwindow deletes it together with its editor; no list of editors is kept here.
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setWindowTitle(path);
    window->setWindowTitle(path);
    const QSize area = m_mdi->viewport()->size();
    // 90% of the area, but at least 640 by 400. A 1000×500 viewport gives 900×450, and a 600×300
    // viewport gives 640×400.
    sub->resize(std::max(640, area.width() * 9 / 10), std::max(400, area.height() * 9 / 10));
    sub->show();
    m_mdi->setActiveSubWindow(sub);
    // The database is opened only after the window is shown and active. The backup choice is read
    // from the menu item at that moment.
    window->OpenDatabase(path, ActBackupBeforeChange->isChecked());
    ActFileImportUpdate();
}

// Null when no subwindow is current or its widget is not an editor.
TFrmDBMain* TMainForm::ActiveDatabaseWindow() const
{
    QMdiSubWindow* active = m_mdi->currentSubWindow();
    return active ? qobject_cast<TFrmDBMain*>(active->widget()) : nullptr;
}

// Only the tag's low byte is passed on. A null sender, or no active editor, does nothing.
void TMainForm::ActFileExecute(QAction* sender)
{
    if (!sender)
        return;
    if (TFrmDBMain* child = ActiveDatabaseWindow())
        child->Execute(static_cast<quint8>(sender->data().toInt() & 0xFF));
}

// Any focus other than a line edit, rich text edit or plain text edit leaves all three actions
// disabled.
void TMainForm::EditActionsUpdate()
{
    bool selection = false, editable = false;
    QWidget* focus = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(focus)) {
        selection = line->hasSelectedText();
        editable = !line->isReadOnly();
    } else if (auto* text = qobject_cast<QTextEdit*>(focus)) {
        selection = text->textCursor().hasSelection();
        editable = !text->isReadOnly();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
        selection = plain->textCursor().hasSelection();
        editable = !plain->isReadOnly();
    }
    EditCut1->setEnabled(selection && editable);
    EditCopy1->setEnabled(selection);
    EditPaste1->setEnabled(editable);
}

void TMainForm::ActFileImportUpdate()
{
    const bool enabled = ActiveDatabaseWindow() != nullptr;
    ActFileExport->setEnabled(enabled);
    ActFileImport->setEnabled(enabled);
}

// For example, a height of 500 with 3 children gives h = 166; the rows start at 0, 166 and 332,
// and the last takes the remainder 500 − 332 = 168.
void TMainForm::TileChildren(Qt::Orientation orientation)
{
    // Horizontal tiling lays the children one below the other at full width; vertical
    // tiling side by side at full height. Minimised children stay where they are.
    QList<QMdiSubWindow*> children;
    // Hidden children are skipped as well as minimised ones, so that n counts only the windows
    // that get a share.
    for (QMdiSubWindow* w : m_mdi->subWindowList())
        if (!w->isMinimized() && w->isVisible())
            children.append(w);
    if (children.isEmpty())
        return;
    const QRect area = m_mdi->viewport()->rect();
    const int n = int(children.size());
    for (int i = 0; i < n; ++i) {
        QMdiSubWindow* w = children[i];
        // A maximised child is restored first, then given its tile.
        if (w->isMaximized())
            w->showNormal();
        if (orientation == Qt::Horizontal) {
            const int h = area.height() / n;
            w->setGeometry(0, i * h, area.width(), i == n - 1 ? area.height() - i * h : h);
        } else {
            const int width = area.width() / n;
            w->setGeometry(i * width, 0, i == n - 1 ? area.width() - i * width : width, area.height());
        }
    }
}

// Children are placed in subWindowList order.
void TMainForm::ArrangeMinimized()
{
    // The minimised children in a row along the bottom edge, left to right.
    const QRect area = m_mdi->viewport()->rect();
    int x = 0;
    for (QMdiSubWindow* w : m_mdi->subWindowList()) {
        if (!w->isMinimized())
            continue;
        const QSize size = w->size();
        // When the next child would pass the right edge, placement starts again at the left on the
        // same bottom row. The first child (x = 0) is placed at the left even if it is wider than
        // the area.
        if (x > 0 && x + size.width() > area.width())
            x = 0;
        w->move(x, area.height() - size.height());
        x += size.width();
    }
}
