#pragma once
// The MDI frame of the editor: menus, tool bar, status bar with the shared progress bar,
// and one editor window per database file.
#include "platform/FileDialogs.h"
#include "platform/Prompt.h"

#include <QAction>
#include <QMainWindow>
#include <QMdiArea>
#include <QProgressBar>
#include <memory>

class AboutBox;
class FieldOrderDialog;
class EditorWindow;

class EditorFrame final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EditorFrame)
public:
    // Null seams get the real message boxes and dialogs.
    explicit EditorFrame(Prompt* prompt = nullptr, FileDialogs* dialogs = nullptr, QWidget* parent = nullptr);
    ~EditorFrame() override;

    void ChooseAndOpenDatabase();
    // The open command after its dialog: refuses the character database, then opens.
    void OpenChosenFile(const QString& path);
    void OpenDatabaseWindow(const QString& path);
    void RunTransferCommand(QAction* sender);
    void UpdateTransferCommands();
    // Cut and copy follow the focused edit control's selection, paste its editability.
    void EditActionsUpdate();
    // The edit actions watch the edit control that has the focus now.
    void FollowFocusedEdit(QWidget* now);

    [[nodiscard]] QMdiArea* MdiArea() const { return m_mdi; }

protected:
    void closeEvent(QCloseEvent* event) override;

public:
    [[nodiscard]] EditorWindow* ActiveDatabaseWindow() const;
    void TileChildren(Qt::Orientation orientation);
    void CascadeChildren();
    void ArrangeMinimized();
    // 文件 → 比较数据库…: the active window's database against a chosen file.
    void CompareWithFile();
    // 编辑 → 修改历史…: the active window's change history, in a window of its own.
    void ShowHistory();
    // The history size set in 编辑 → 修改历史大小上限…, in bytes (default 256 MB).
    [[nodiscard]] static qint64 HistoryLimit();
    [[nodiscard]] FieldOrderDialog& DataList() const { return *m_fieldOrder; }
    [[nodiscard]] QProgressBar* ProgressBar() const { return m_progressBar; }

private:
    QAction* MakeAction(const char* name, const char* caption, const char* hint, int tag = 0);
    void BuildMenus();
    void MakeActions();
    void ConnectActions();
    void AddMenus();
    void BuildToolBar();
    void BuildHistoryCommands(class QMenu* edit);

    std::unique_ptr<Prompt> m_ownPrompt;
    std::unique_ptr<FileDialogs> m_ownDialogs;
    Prompt* m_prompt;
    FileDialogs* m_dialogs;
    QMdiArea* m_mdi = nullptr;
    QProgressBar* m_progressBar = nullptr;
    AboutBox* m_about = nullptr;
    FieldOrderDialog* m_fieldOrder = nullptr;
    QMetaObject::Connection m_focusedEditSelection;

    QAction* m_openAction = nullptr;
    QAction* m_backupAction = nullptr;
    QAction* m_compareAction = nullptr;
    QAction* m_closeAction = nullptr;
    QAction* m_exitAction = nullptr;
    QAction* m_exportAction = nullptr;
    QAction* m_importAction = nullptr;
    QAction* m_cutAction = nullptr;
    QAction* m_copyAction = nullptr;
    QAction* m_pasteAction = nullptr;
    QAction* m_cascadeAction = nullptr;
    QAction* m_tileHorizontallyAction = nullptr;
    QAction* m_tileVerticallyAction = nullptr;
    QAction* m_minimizeAllAction = nullptr;
    QAction* m_arrangeMinimizedAction = nullptr;
    QAction* m_aboutAction = nullptr;
    QAction* m_undoAction = nullptr;
    QAction* m_redoAction = nullptr;
    QAction* m_historyAction = nullptr;
    QAction* m_historyLimitAction = nullptr;
};
