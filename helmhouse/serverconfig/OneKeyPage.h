#pragma once
// The page "一键设置": the operator's entries, the modified flag, the folder buttons and the
// save, which runs SaveOneKeySetup. The main window hands in what the page needs.
#include "helmhouse/serverconfig/OneKeySetup.h"
#include "platform/FileDialogs.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>
#include <functional>

class OneKeyPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OneKeyPage)
public:
    struct Context {
        ControllerSettings* settings = nullptr;
        IniFile* configFile = nullptr;
        Prompt* prompt = nullptr;
        FileDialogs* dialogs = nullptr;
        QString programDir;                   // the server tree, ending with "/"
        std::function<void()> refreshServers; // the start check boxes of the server page
        std::function<void(const QString&)> setCaption;
        AddressLookup lookup = LocalHostAddress;
    };
    OneKeyPage(Context context, QWidget* parent = nullptr);

    void ShowOneKeySetup();
    void MarkModified();
    void ClearModified();
    [[nodiscard]] bool Modified() const { return m_modified; }
    // The folder picker of one directory entry (0 game, 1 Lorebook, 2 GamePassroll, 3 Chronbook).
    void ChooseDirectory(int tag);
    void SaveOneKeySetup();
    // The main window's tab change guard; false refuses the change.
    [[nodiscard]] bool ConfirmLeavingPage();
    [[nodiscard]] OneKeyEntries Entries() const;

private:
    // The controls; tests find them by their objectNames (the member name without "m_").
    QLineEdit *m_gameName = nullptr, *m_gameDir = nullptr, *m_lorebookDir = nullptr, *m_passrollDir = nullptr,
              *m_chronbookDir = nullptr, *m_extIp = nullptr, *m_extIp2 = nullptr, *m_taskBarName = nullptr;
    QPushButton *m_chooseGameDir = nullptr, *m_chooseLorebookDir = nullptr, *m_choosePassrollDir = nullptr,
                *m_chooseChronbookDir = nullptr;
    QSpinBox *m_basePort = nullptr, *m_gameGates = nullptr, *m_portId = nullptr;
    QPushButton* m_cloudServer = nullptr;
    QCheckBox* m_multiIp = nullptr;
    QPushButton* m_saveSetup = nullptr;
    Context m_context;
    bool m_modified = false;
};
