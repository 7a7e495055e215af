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
    [[nodiscard]] bool boModValued() const { return m_boModValued; }
    void ChooseDirectory(int tag); // Button4Click
    void SaveOneKeySetup();        // btnGenGameConfigClick
    // The main window's tab change guard; false refuses the change.
    [[nodiscard]] bool PageControl1Changing();
    [[nodiscard]] OneKeyEntries Entries() const;

    QLineEdit *edtGameName = nullptr, *edtGameDir = nullptr, *sLorebookDir = nullptr, *sGamePassrollDir = nullptr,
              *sChronbookDir = nullptr, *edtGameExtIPaddr = nullptr, *edtGameExtIPaddr2 = nullptr,
              *edtTaskBarViewName = nullptr;
    QPushButton *Button4 = nullptr, *Button5 = nullptr, *Button6 = nullptr, *Button7 = nullptr;
    QSpinBox *EditBasePort = nullptr, *seGameCount = nullptr, *EditSubServerProt = nullptr;
    QPushButton* SwitchCloudServer = nullptr;
    QCheckBox* chkMultiIPMode = nullptr;
    QPushButton* btnGenGameConfig = nullptr;

private:
    Context m_context;
    bool m_boModValued = false;
};
