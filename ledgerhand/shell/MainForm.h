#pragma once
// The MDI frame of the editor: menus, tool bar, status bar with the shared progress bar,
// and one editor window per database file.
#include "platform/FileDialogs.h"
#include "platform/Prompt.h"

#include <QAction>
#include <QMainWindow>
#include <QMdiArea>
#include <QProgressBar>
#include <QTimer>
#include <memory>

class TAboutBox;
class TDataListMain;
class TFrmDBMain;

class TMainForm final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TMainForm)
public:
    // Null seams get the real message boxes and dialogs.
    explicit TMainForm(Prompt* prompt = nullptr, FileDialogs* dialogs = nullptr, QWidget* parent = nullptr);
    ~TMainForm() override;

    void FileOpen1Execute();
    // The open command after its dialog: refuses the character database, then opens.
    void OpenChosenFile(const QString& path);
    void OpenDatabaseWindow(const QString& path);
    void ActFileExecute(QAction* sender);
    void ActFileImportUpdate();
    // Cut and copy follow the focused edit control's selection, paste its editability.
    void EditActionsUpdate();

    [[nodiscard]] QMdiArea* MdiArea() const { return m_mdi; }
    [[nodiscard]] TFrmDBMain* ActiveDatabaseWindow() const;
    void TileChildren(Qt::Orientation orientation);
    void ArrangeMinimized();
    [[nodiscard]] TDataListMain& DataList() const { return *m_dataList; }
    [[nodiscard]] QProgressBar* ProgressBar() const { return Bar; }

private:
    QAction* MakeAction(const char* name, const char* caption, const char* hint, int tag = 0);
    void BuildMenus();

    std::unique_ptr<Prompt> m_ownPrompt;
    std::unique_ptr<FileDialogs> m_ownDialogs;
    Prompt* m_prompt;
    FileDialogs* m_dialogs;
    QMdiArea* m_mdi = nullptr;
    QProgressBar* Bar = nullptr;
    TAboutBox* m_about = nullptr;
    TDataListMain* m_dataList = nullptr;
    QTimer m_actionUpdate;

    QAction* FileOpen1 = nullptr;
    QAction* ActBackupBeforeChange = nullptr;
    QAction* FileClose1 = nullptr;
    QAction* FileExit1 = nullptr;
    QAction* ActFileExport = nullptr;
    QAction* ActFileImport = nullptr;
    QAction* EditCut1 = nullptr;
    QAction* EditCopy1 = nullptr;
    QAction* EditPaste1 = nullptr;
    QAction* WindowCascade1 = nullptr;
    QAction* WindowTileHorizontal1 = nullptr;
    QAction* WindowTileVertical1 = nullptr;
    QAction* WindowMinimizeAll1 = nullptr;
    QAction* WindowArrangeAll1 = nullptr;
    QAction* HelpAbout1 = nullptr;
};
