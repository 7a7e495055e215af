/*
 * Builds the main MDI window: menus, tool bar and status bar share one set of actions, and each
 * database file opens in its own EditorWindow child. Commands act on the current child (through
 * ActiveDatabaseWindow) or on the focused edit control. Export and import are re-enabled on child
 * activation. Cut, copy and paste are re-checked on focus changes, selection changes and when the
 * Edit menu opens. The frame owns a prompt and file dialogs only when none are passed in, and
 * gives them, with the shared progress bar and field-order dialog, to every child it creates. The
 * backup choice and the history size limit live in QSettings.
 */
#include "ledgerhand/shell/EditorFrame.h"

#include "ledgerhand/editor/EditorWindow.h"
#include "ledgerhand/shell/AboutBox.h"
#include "ledgerhand/shell/CompareDialog.h"
#include "ledgerhand/shell/HistoryDialog.h"
#include "ledgerhand/transfer/FieldOrderDialog.h"
#include "platform/ErrorReport.h"
#include "platform/QtFileDialogs.h"
#include "platform/QtPrompt.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTextEdit>
#include <QToolBar>

#include <sys/stat.h>

namespace {
// Puts the 32, 48 and 64 pixel resource images into one icon, so the platform can pick the size it
// draws; a new icon is built for each child window.
QIcon ProgramIcon()
{
    QIcon icon;
    for (const char* size : {"32", "48", "64"})
        icon.addFile(QStringLiteral(":/icons/ledgerhand-%1.png").arg(QLatin1String(size)));
    return icon;
}

// Every caption in this file passes through here, so its source bytes are read as UTF-8.
QString U(const char* text)
{
    return QString::fromUtf8(text);
}

// The file itself, whatever the spelling of its path (links, "..", case on other file
// systems): its device and inode.
QString FileIdentity(const QString& path)
{
    // Zero-initialised; the fields are read only when stat succeeds.
    struct stat st {};
    // On success the identity is "device:inode", for example device 2049 and inode 131 give
    // "2049:131", so two different paths to one file compare equal.
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        return QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
    // When stat fails the canonical path is used instead; Qt returns it empty for a file that does
    // not exist.
    return QFileInfo(path).canonicalFilePath();
}
} // namespace

EditorFrame::EditorFrame(Prompt* prompt, FileDialogs* dialogs, QWidget* parent) : QMainWindow(parent)
{
    // A missing prompt is replaced by a QtPrompt held in m_ownPrompt, which keeps it alive as long
    // as the frame; the same holds for the file dialogs below.
    if (!prompt) {
        m_ownPrompt = std::make_unique<QtPrompt>(this);
        prompt = m_ownPrompt.get();
    }
    if (!dialogs) {
        m_ownDialogs = std::make_unique<QtFileDialogs>(this);
        dialogs = m_ownDialogs.get();
    }
    // From here on only these raw pointers are used, whether they point to the caller's objects or
    // to the owned ones.
    m_prompt = prompt;
    m_dialogs = dialogs;

    setObjectName("MainForm");
    setWindowTitle(U("Lumarin引擎版本数据库管理工具 (Lorebook DB Manager Ver20251225)"));
    m_mdi = new QMdiArea(this);
    m_mdi->setObjectName("MdiArea");
    m_mdi->setBackground(palette().dark());
    setCentralWidget(m_mdi);

    m_about = new AboutBox(this);
    m_fieldOrder = new FieldOrderDialog(this, m_prompt);

    // The menus must exist before the calls below, because UpdateTransferCommands and
    // FollowFocusedEdit use the actions that BuildMenus creates.
    BuildMenus();

    auto* pane1 = new QLabel(U("Lumarin引擎版本数据库管理工具"));
    pane1->setObjectName("statusHint");
    pane1->setFixedWidth(240);
    // The one progress bar every EditorWindow gets a reference to in OpenDatabaseWindow; it starts
    // hidden.
    m_progressBar = new QProgressBar;
    m_progressBar->setObjectName("m_progressBar");
    m_progressBar->setFixedWidth(717);
    m_progressBar->setFormat(QStringLiteral("%p%"));
    m_progressBar->hide();
    auto* pane2 = new QLabel(U("版本：Ver3.0"));
    pane2->setObjectName("statusVersion");
    statusBar()->setObjectName("statusBar");
    statusBar()->setFixedHeight(20 + 6);
    statusBar()->addWidget(pane1);
    statusBar()->addWidget(m_progressBar);
    statusBar()->addPermanentWidget(pane2);

    // The commands follow what they act on: export and import the active child, cut, copy
    // and paste the focused edit control.
    connect(m_mdi, &QMdiArea::subWindowActivated, this, &EditorFrame::UpdateTransferCommands);
    // Called once by hand because no child is active yet, so export and import start disabled.
    UpdateTransferCommands();
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { FollowFocusedEdit(now); });
    // Picks up whatever has the focus at construction; when that is no edit control, cut and copy
    // stay off.
    FollowFocusedEdit(QApplication::focusWidget());
    // The height adds the menu bar's own height and 26 + 20 more pixels to 592; with a 22-pixel
    // menu bar the frame is 1062×660.
    resize(1062, 592 + menuBar()->sizeHint().height() + 26 + 20);
    // Centred on the primary screen's available area; with no screen the window keeps the default
    // position.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

EditorFrame::~EditorFrame()
{
    // Closing the frame's window hides the children, which activates others: the frame's
    // slots must not run while it is half destroyed.
    disconnect(m_mdi, nullptr, this, nullptr);
    // Drops the focusChanged lambda, which captures this, since the application object outlives
    // the frame.
    disconnect(qApp, nullptr, this, nullptr);
    // The selection connection sits on the focused edit control rather than on the area or the
    // application, so it needs its own disconnect.
    disconnect(m_focusedEditSelection);
}

// The text before a '|' in hint becomes the tool tip and the rest becomes the status tip; without
// a '|' both get the whole text. For "复制|复制选择…" the tool tip is "复制". The tag is stored as action
// data and read back by RunTransferCommand.
QAction* EditorFrame::MakeAction(const char* name, const char* caption, const char* hint, int tag)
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

void EditorFrame::BuildMenus()
{
    // Actions come first, because ConnectActions, AddMenus and BuildToolBar all use the members
    // that MakeActions fills.
    MakeActions();
    ConnectActions();
    AddMenus();
    BuildToolBar();
}

void EditorFrame::MakeActions()
{
    m_openAction = MakeAction("openDatabase", "打开数据库(&O)", "打开数据库|打开一个数据库文件");
    m_openAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    m_closeAction = MakeAction("closeDatabase", "关闭数据库(&C)", "关闭数据库|关闭当前的数据库文件");
    m_exitAction = MakeAction("exit", "退出(&X)", "退出|退出程序");
    // Tags 0 and 1 are the codes that RunTransferCommand passes to EditorWindow::Execute.
    m_exportAction = MakeAction("exportRows", "导出(&E)", "选择的数据导出", 0);
    m_importAction = MakeAction("importText", "导入(&I)", "导入数据", 1);
    m_cutAction = MakeAction("cut", "剪切(&t)", "剪切|剪切的选择，并把它放在剪贴板中");
    m_cutAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    // Cut and copy start disabled until EditActionsUpdate finds a selection; paste is corrected by
    // the first update, which the constructor runs.
    m_cutAction->setEnabled(false);
    m_copyAction = MakeAction("copy", "复制(&C)", "复制|复制选择，并把它放在剪贴板上");
    m_copyAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    m_copyAction->setEnabled(false);
    m_pasteAction = MakeAction("paste", "粘贴(&P)", "粘贴|插入剪贴板中的内容");
    m_pasteAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    m_cascadeAction = MakeAction("cascade", "层叠窗口(&C)", "层叠窗口");
    m_tileHorizontallyAction = MakeAction("tileHorizontally", "水平平铺(&H)", "水平平铺");
    m_tileVerticallyAction = MakeAction("tileVertically", "垂直平铺(&V)", "垂直平铺");
    m_minimizeAllAction = MakeAction("minimizeAll", "最小化所有窗口(&M)", "最小化所有窗口");
    m_arrangeMinimizedAction = MakeAction("arrangeMinimized", "重排全部窗排(&A)", "重排全部窗排");
    m_aboutAction = MakeAction("about", "关于(&A)", "关于");
}

void EditorFrame::ConnectActions()
{
    connect(m_openAction, &QAction::triggered, this, &EditorFrame::ChooseAndOpenDatabase);
    // The current child, also while another application is active.
    connect(m_closeAction, &QAction::triggered, this, [this] {
        if (QMdiSubWindow* w = m_mdi->currentSubWindow())
            w->close();
    });
    // Exit goes through close, so closeEvent can still keep the program open.
    connect(m_exitAction, &QAction::triggered, this, &QWidget::close);
    connect(m_exportAction, &QAction::triggered, this, [this] { RunTransferCommand(m_exportAction); });
    connect(m_importAction, &QAction::triggered, this, [this] { RunTransferCommand(m_importAction); });
    // The commands reach the focused widget by slot name through the meta-object system, so any
    // widget with a slot of that name receives them, and a widget without one gets nothing.
    auto focusedEdit = [](const char* slot) {
        if (QWidget* w = QApplication::focusWidget())
            QMetaObject::invokeMethod(w, slot);
    };
    // [=] copies the focusedEdit lambda into each connection.
    connect(m_cutAction, &QAction::triggered, this, [=] { focusedEdit("cut"); });
    connect(m_copyAction, &QAction::triggered, this, [=] { focusedEdit("copy"); });
    connect(m_pasteAction, &QAction::triggered, this, [=] { focusedEdit("paste"); });
    connect(m_cascadeAction, &QAction::triggered, this, &EditorFrame::CascadeChildren);
    connect(m_tileHorizontallyAction, &QAction::triggered, this, [this] { TileChildren(Qt::Horizontal); });
    connect(m_tileVerticallyAction, &QAction::triggered, this, [this] { TileChildren(Qt::Vertical); });
    connect(m_minimizeAllAction, &QAction::triggered, this, [this] {
        for (QMdiSubWindow* w : m_mdi->subWindowList())
            w->showMinimized();
    });
    connect(m_arrangeMinimizedAction, &QAction::triggered, this, &EditorFrame::ArrangeMinimized);
    // The about box is created once in the constructor and shown modally each time.
    connect(m_aboutAction, &QAction::triggered, this, [this] { m_about->exec(); });
}

void EditorFrame::AddMenus()
{
    QMenu* file = menuBar()->addMenu(U("文件(&F)"));
    file->addAction(m_openAction);
    file->addAction(m_closeAction);
    file->addSeparator();
    // A copy of the file before an open changes it (conversion, upgrade); kept across runs.
    m_backupAction = new QAction(U("打开时修改前备份数据库(&B)"), this);
    m_backupAction->setObjectName("backupBeforeChange");
    m_backupAction->setCheckable(true);
    // Checked by default when the setting has never been written.
    m_backupAction->setChecked(QSettings().value(QStringLiteral("BackupBeforeChange"), true).toBool());
    // Written on each toggle, so the next run starts with the last choice.
    connect(m_backupAction, &QAction::toggled, this,
            [](bool on) { QSettings().setValue(QStringLiteral("BackupBeforeChange"), on); });
    file->addAction(m_backupAction);
    m_compareAction = new QAction(U("比较数据库(&D)…"), this);
    m_compareAction->setObjectName("compareDatabases");
    connect(m_compareAction, &QAction::triggered, this, &EditorFrame::CompareWithFile);
    file->addAction(m_compareAction);
    file->addSeparator();
    file->addAction(m_exitAction);
    QMenu* edit = menuBar()->addMenu(U("编辑(&E)"));
    // Undo, redo and the history commands come first in the Edit menu, ahead of cut, copy and
    // paste.
    BuildHistoryCommands(edit);
    edit->addActions({m_cutAction, m_copyAction, m_pasteAction});
    QMenu* window = menuBar()->addMenu(U("窗口(&W)"));
    window->setObjectName("WindowMenu");
    window->addActions({m_cascadeAction, m_tileHorizontallyAction, m_tileVerticallyAction, m_minimizeAllAction,
                        m_arrangeMinimizedAction});
    connect(window, &QMenu::aboutToShow, this, [this, window] {
        // The list of open children below the window commands.
        for (QAction* a : window->actions())
            if (a->property("child").toBool())
                window->removeAction(a);
        // Old child entries, marked by the "child" property, were removed above, so each showing
        // lists exactly the windows open now. Each entry is checkable, only the current child is
        // checked, and choosing an entry activates its window.
        for (QMdiSubWindow* w : m_mdi->subWindowList()) {
            QAction* a = window->addAction(w->windowTitle(), this, [this, w] { m_mdi->setActiveSubWindow(w); });
            a->setProperty("child", true);
            a->setCheckable(true);
            a->setChecked(w == m_mdi->currentSubWindow());
        }
    });
    QMenu* help = menuBar()->addMenu(U("帮助(&H)"));
    help->addAction(m_aboutAction);
}

void EditorFrame::BuildToolBar()
{
    auto* tools = addToolBar(QStringLiteral("ToolBar2"));
    tools->setObjectName("ToolBar2");
    tools->setIconSize(QSize(26, 26));
    tools->addActions({m_openAction, m_closeAction});
    tools->addSeparator();
    tools->addActions({m_exportAction, m_importAction});
    tools->addSeparator();
    tools->addActions({m_cutAction, m_copyAction, m_pasteAction});
    tools->addSeparator();
    tools->addActions({m_cascadeAction, m_tileHorizontallyAction, m_tileVerticallyAction});
    tools->addSeparator();
}

void EditorFrame::closeEvent(QCloseEvent* event)
{
    // Each window may still hold a new row: it asks, and may keep the program open.
    m_mdi->closeAllSubWindows();
    // closeAllSubWindows does not report refusals; a child still visible afterwards declined to
    // close, and ignoring the event keeps the frame open.
    for (QMdiSubWindow* w : m_mdi->subWindowList())
        if (w->isVisible()) {
            event->ignore();
            return;
        }
    QMainWindow::closeEvent(event);
}

void EditorFrame::BuildHistoryCommands(QMenu* edit)
{
    m_undoAction = MakeAction("undo", "撤销(&U)", "撤销|撤销上一次修改");
    m_undoAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    m_redoAction = MakeAction("redo", "重做(&R)", "重做|重做撤销的修改");
    // Redo has two shortcuts, Ctrl+Y and Ctrl+Shift+Z.
    m_redoAction->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    m_historyAction = MakeAction("changeHistory", "修改历史(&H)…", "修改历史|谁在何时修改了什么");
    m_historyLimitAction = MakeAction("historyLimit", "修改历史大小上限(&L)…", "修改历史大小上限");
    // Undo and redo act only on the active child; with no child, or one that is not an editor,
    // nothing happens.
    connect(m_undoAction, &QAction::triggered, this, [this] {
        if (EditorWindow* w = ActiveDatabaseWindow())
            w->UndoLast();
    });
    connect(m_redoAction, &QAction::triggered, this, [this] {
        if (EditorWindow* w = ActiveDatabaseWindow())
            w->RedoNext();
    });
    connect(m_historyAction, &QAction::triggered, this, &EditorFrame::ShowHistory);
    connect(m_historyLimitAction, &QAction::triggered, this, [this] {
        bool ok = false;
        // Asks for whole megabytes between 1 and 1048576, starting from the current limit; with
        // the default of 268435456 bytes the box shows 256.
        const int mb =
            QInputDialog::getInt(this, U("修改历史大小上限"), U("修改历史文件的大小上限 (MB)，超过时删除最早的记录:"),
                                 int(HistoryLimit() / (1024 * 1024)), 1, 1024 * 1024, 1, &ok);
        // Cancel leaves both the setting and the open histories unchanged.
        if (!ok)
            return;
        // Stored first, so HistoryLimit() returns the new value here and for windows opened later.
        QSettings().setValue(QStringLiteral("HistoryLimitMB"), mb);
        // Each open editor's history gets the new limit; a failure in one is reported and the loop
        // goes on with the rest.
        for (QMdiSubWindow* sub : m_mdi->subWindowList())
            if (auto* w = qobject_cast<EditorWindow*>(sub->widget()))
                try {
                    w->History().SetSizeLimit(HistoryLimit());
                } catch (const std::exception& e) {
                    ReportUncaught(*m_prompt, e);
                }
    });
    edit->addActions({m_undoAction, m_redoAction});
    edit->addSeparator();
    edit->addActions({m_historyAction, m_historyLimitAction});
    // An edit control turned read-only tells nothing: the menu looks again when it opens.
    connect(edit, &QMenu::aboutToShow, this, &EditorFrame::EditActionsUpdate);
    edit->addSeparator();
}

qint64 EditorFrame::HistoryLimit()
{
    // Megabytes from the settings, 256 by default, widened to 64 bits before the multiplications:
    // 256 × 1024 × 1024 = 268435456.
    return qint64(QSettings().value(QStringLiteral("HistoryLimitMB"), 256).toInt()) * 1024 * 1024;
}

void EditorFrame::ShowHistory()
{
    EditorWindow* w = ActiveDatabaseWindow();
    if (!w)
        return;
    // A history that is not recording has nothing to list, so the user gets a message instead of
    // an empty dialog.
    if (!w->History().Recording()) {
        m_prompt->Inform(U("提示"), U("这个数据库没有可用的修改历史。"));
        return;
    }
    // The dialog is not modal and deletes itself on close. Its undo callback holds the editor
    // window by pointer, which is why the destroyed connection below closes it together with that
    // window.
    auto* dialog = new HistoryDialog(
        w->History(), w->Database().Path(), [w](qint64 entry) { return w->UndoToEntry(entry); }, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The window's history goes with it.
    connect(w, &QObject::destroyed, dialog, &QWidget::close);
    dialog->show();
}

void EditorFrame::ChooseAndOpenDatabase()
{
    // An empty path means the dialog was cancelled.
    const QString path = m_dialogs->OpenFile(U("打开数据库"), U("所有文件 (*)"), QString());
    if (path.isEmpty())
        return;
    OpenChosenFile(path);
}

void EditorFrame::OpenChosenFile(const QString& path)
{
    // Only ASCII a–z are raised, by subtracting 32, which makes the check below case-insensitive:
    // "/data/chronbook.db" becomes "/DATA/CHRONBOOK.DB" and is refused.
    QString upper = path;
    for (QChar& c : upper)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 32);
    // The name is matched anywhere in the path, directory names included.
    if (upper.contains(QLatin1String("CHRONBOOK.DB"))) {
        m_prompt->Inform(U("提示"), U("选择的数据库文件错误，当前工具仅支持打开\"Lorebook.DB\""));
        return;
    }
    OpenDatabaseWindow(path);
}

void EditorFrame::OpenDatabaseWindow(const QString& path)
{
    // A path that does not exist opens nothing and shows no message.
    if (!QFileInfo::exists(path))
        return;
    // One window per file: two windows on one file would overwrite each other's rows.
    const QString identity = FileIdentity(path);
    // An existing child matches by its title, which holds the path it was opened with, or by
    // device and inode, so a link to an open file finds the window already open.
    for (QMdiSubWindow* child : m_mdi->subWindowList(QMdiArea::CreationOrder)) {
        if (child->windowTitle() != path && child->property("fileIdentity").toString() != identity)
            continue;
        // When the active child is maximised, its maximised state passes to the found child, so
        // the view stays maximised; otherwise the found child is restored to normal size.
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
    auto* window = new EditorWindow(*m_prompt, *m_fieldOrder, *m_progressBar, m_dialogs);
    QMdiSubWindow* sub = m_mdi->addSubWindow(window);
    sub->setWindowIcon(ProgramIcon());
    // The sub-window and the editor inside it are deleted when closed, so a closed file leaves
    // subWindowList and can be opened again.
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setWindowTitle(path);
    // Stored for the identity lookup above when this file, or another path to it, is opened again.
    sub->setProperty("fileIdentity", identity);
    window->setWindowTitle(path);
    const QSize area = m_mdi->viewport()->size();
    // Nine tenths of the area, but at least 640×400: a 1000×500 viewport gives 900×450, and a
    // 600×300 one gives 640×400.
    sub->resize(std::max(640, area.width() * 9 / 10), std::max(400, area.height() * 9 / 10));
    // The window is shown and activated before the database is read, so the open runs in a window
    // that is already in place.
    sub->show();
    m_mdi->setActiveSubWindow(sub);
    window->OpenDatabase(path, m_backupAction->isChecked());
    try {
        window->History().SetSizeLimit(HistoryLimit());
    } catch (const std::exception&) {
        // The history keeps the size it had; the next change trims it.
    }
    // Activation already calls this through subWindowActivated; the direct call sets export and
    // import from the new child either way.
    UpdateTransferCommands();
}

EditorWindow* EditorFrame::ActiveDatabaseWindow() const
{
    QMdiSubWindow* active = m_mdi->currentSubWindow();
    // Null when no child is current or the current child holds something other than an
    // EditorWindow; every database command goes through here.
    return active ? qobject_cast<EditorWindow*>(active->widget()) : nullptr;
}

void EditorFrame::RunTransferCommand(QAction* sender)
{
    if (!sender)
        return;
    // The action's tag is cut to its low byte, which leaves export 0 and import 1 unchanged.
    if (EditorWindow* child = ActiveDatabaseWindow())
        child->Execute(static_cast<quint8>(sender->data().toInt() & 0xFF));
}

void EditorFrame::EditActionsUpdate()
{
    // Only the three Qt edit classes are recognised; any other focus widget, or none, leaves both
    // flags false and turns all three commands off. Cut needs a selection in an editable control,
    // copy needs only a selection, and paste needs only an editable control.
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
    m_cutAction->setEnabled(selection && editable);
    m_copyAction->setEnabled(selection);
    m_pasteAction->setEnabled(editable);
}

void EditorFrame::FollowFocusedEdit(QWidget* now)
{
    // Only one selection connection is held at a time. The old one is dropped before the new focus
    // is checked, so a control that lost the focus stops driving the commands.
    disconnect(m_focusedEditSelection);
    if (auto* line = qobject_cast<QLineEdit*>(now))
        m_focusedEditSelection = connect(line, &QLineEdit::selectionChanged, this, &EditorFrame::EditActionsUpdate);
    else if (auto* text = qobject_cast<QTextEdit*>(now))
        m_focusedEditSelection = connect(text, &QTextEdit::selectionChanged, this, &EditorFrame::EditActionsUpdate);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(now))
        m_focusedEditSelection =
            connect(plain, &QPlainTextEdit::selectionChanged, this, &EditorFrame::EditActionsUpdate);
    // Runs even when the new focus is not an edit control, which turns cut, copy and paste off.
    EditActionsUpdate();
}

void EditorFrame::UpdateTransferCommands()
{
    // Export and import are enabled only while the current child is an editor window.
    const bool enabled = ActiveDatabaseWindow() != nullptr;
    m_exportAction->setEnabled(enabled);
    m_importAction->setEnabled(enabled);
}

namespace {
// Visible children that are not minimised, in creation order (the subWindowList default); tiling
// and cascading act only on these.
QList<QMdiSubWindow*> ShownChildren(QMdiArea* mdi)
{
    QList<QMdiSubWindow*> children;
    for (QMdiSubWindow* w : mdi->subWindowList())
        if (!w->isMinimized() && w->isVisible())
            children.append(w);
    return children;
}
} // namespace

void EditorFrame::TileChildren(Qt::Orientation orientation)
{
    // Horizontal tiling lays the children one below the other at full width; vertical
    // tiling side by side at full height. Minimised children stay where they are. A child
    // never gets less than it needs to show its controls: when the shares are smaller, the
    // children overlap evenly instead, and all stay inside the frame.
    const QList<QMdiSubWindow*> children = ShownChildren(m_mdi);
    if (children.isEmpty())
        return;
    const QRect area = m_mdi->viewport()->rect();
    const int n = int(children.size());
    const bool rows = orientation == Qt::Horizontal;
    // The length along which the children are stacked: the height for rows, the width for columns.
    const int length = rows ? area.height() : area.width();
    int needed = 0;
    // The largest minimum size of any child along that length.
    for (QMdiSubWindow* w : children)
        needed = std::max(needed, rows ? w->minimumSizeHint().height() : w->minimumSizeHint().width());
    // Children overlap when the even share is smaller than needed. With a length of 600 and
    // children needing 150, 3 children share 200 each with no overlap; 5 children would get 120,
    // so each gets 150 instead and steps by (600 − 150) / 4 = 112, and the last ends at 448 + 150
    // = 598.
    const bool overlap = length / n < needed;
    // Limited to the whole length, so a child that needs more than the area still fits inside it.
    const int share = overlap ? std::min(needed, length) : length / n;
    const int step = overlap && n > 1 ? (length - share) / (n - 1) : share;
    for (int i = 0; i < n; ++i) {
        QMdiSubWindow* w = children[i];
        if (w->isMaximized())
            w->showNormal();
        // Without overlap the last child takes what the integer division leaves: 3 children in 601
        // get 200, 200 and 201.
        const int size = !overlap && i == n - 1 ? length - i * step : share;
        if (rows)
            w->setGeometry(0, i * step, area.width(), size);
        else
            w->setGeometry(i * step, 0, size, area.height());
        // Raising in list order leaves the later children on top, so when the children overlap
        // each one covers the one before it.
        w->raise();
    }
}

void EditorFrame::CascadeChildren()
{
    // Each child one title bar lower and to the right of the one before, all of the same
    // size and inside the frame; when the steps would leave a child too little room, the
    // next ones start again at the top.
    const QList<QMdiSubWindow*> children = ShownChildren(m_mdi);
    if (children.isEmpty())
        return;
    const QRect area = m_mdi->viewport()->rect();
    // The offset is one title bar height, but never less than 20 pixels.
    const int step =
        std::max(children.first()->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, children.first()), 20);
    QSize needed;
    for (QMdiSubWindow* w : children)
        needed = needed.expandedTo(w->minimumSizeHint());
    // Limited to the area, so the room below can be zero but never negative.
    needed = needed.boundedTo(area.size());
    const int room = std::min(area.width() - needed.width(), area.height() - needed.height());
    // The number of offsets used: at most one fewer than the children, and at most what fits in
    // the room. With an 800×600 area, a need of 400×300 and a step of 24, the room is 300, so 12
    // offsets fit; 5 children use 4, and each gets 704×504.
    const int steps = std::max(std::min(int(children.size()) - 1, room / step), 0);
    const QSize size(area.width() - steps * step, area.height() - steps * step);
    for (int i = 0; i < int(children.size()); ++i) {
        QMdiSubWindow* w = children[i];
        if (w->isMaximized())
            w->showNormal();
        // Children wrap every steps + 1: with 2 steps, children 0 to 4 get offsets of 0, 1, 2, 0
        // and 1 steps; with 0 steps all of them sit at the corner.
        const int k = steps > 0 ? i % (steps + 1) : 0;
        w->setGeometry(QRect(QPoint(k * step, k * step), size));
        w->raise();
    }
    // The last child is both on top and active.
    m_mdi->setActiveSubWindow(children.last());
}

void EditorFrame::ArrangeMinimized()
{
    // The minimised children in a row along the bottom edge, left to right.
    const QRect area = m_mdi->viewport()->rect();
    int x = 0;
    for (QMdiSubWindow* w : m_mdi->subWindowList()) {
        if (!w->isMinimized())
            continue;
        const QSize size = w->size();
        // A child that would pass the right edge starts again at x 0 on the same bottom row; the x
        // > 0 test places the first child of a row even when it is wider than the area.
        if (x > 0 && x + size.width() > area.width())
            x = 0;
        w->move(x, area.height() - size.height());
        x += size.width();
    }
}

void EditorFrame::CompareWithFile()
{
    EditorWindow* window = ActiveDatabaseWindow();
    if (!window || !m_dialogs)
        return;
    // The title holds the path this child was opened with, and it is compared as the current
    // database.
    const QString current = window->windowTitle();
    const QString other = m_dialogs->OpenFile(U("比较数据库"), U("数据库文件 (*.DB *.db);;所有文件 (*)"), QString());
    if (other.isEmpty())
        return;
    std::vector<TableComparison> tables;
    try {
        // A comparison that throws is reported, and no dialog is shown.
        tables = CompareDatabases(current, other);
    } catch (const std::exception& e) {
        ReportUncaught(*m_prompt, e);
        return;
    }
    // Modal; the dialog gets a callback that reloads the active editor's table.
    CompareDialog dialog(
        current, other, std::move(tables), *m_prompt, [window] { window->ReloadTable(); }, this);
    dialog.exec();
}
