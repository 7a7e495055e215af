#pragma once
// The controller's settings: one field per key of ./Config.ini plus the values derived
// from them. Directories end with "/".
#include "platform/IniFile.h"

#include <QString>
#include <QStringList>
#include <array>

struct ControllerSettings {
    // [GameConf]
    int StopTimeOut = 10000;
    QString GameDirectory;
    QString ChronbookDir;
    QString LorebookDir;
    QString PassrollDir;
    QString GameName = QStringLiteral("LumarinCorvale");
    QString ExtIPaddr = QStringLiteral("127.0.0.1");
    QString ExtIPaddr2 = QStringLiteral("127.0.0.1");
    bool DynamicIPMode = false;
    bool MultiIPMode = false;
    bool ShowHideForm = true;
    bool ShowMinForm = true;
    bool CloudServer = false;
    QString TaskBarName;
    int SubServerProt = 0;
    int BaseProt = 0;

    struct {
        int MainFormX = 0, MainFormY = 326, GatePort = 5100, ServerPort = 6000;
        bool GetStart = true, ShowItemName = false;
    } Vaulthost;
    struct {
        int MainFormX = 663, MainFormY = 0, TestLevel = 1, TestGold = 0, GatePort = 5000, MsgSrvPort = 4900;
        bool GetStart = true;
    } Realmcore;
    struct Gate {
        int MainFormX = 0, MainFormY = 0;
        std::array<int, 8> GatePort{};
        int ServerPort1 = 0;
        int Count = 1;
        bool GetStart = true; // derived from Count, changed by the start check box
    };
    Gate Keyport{0, 0, {7000, 7001, 7002, 7003, 7004, 7005, 7006, 7007}, 5500, 1, true};
    Gate Pickport{0, 187, {7100, 7101, 7102, 7103, 7104, 7105, 7106, 7107}, 5100, 1, true};
    struct {
        int Count = 1;
        std::array<int, 8> GatePort{7200, 7201, 7202, 7203, 7204, 7205, 7206, 7207};
        std::array<int, 8> ServerPort{5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000};
        bool GetStart = true;
        int MainFormX = 630, MainFormY = 257; // fixed
    } Playport;
    struct {
        int MainFormX = 329, MainFormY = 0;
        QString GateAddr = QStringLiteral("127.0.0.1");
        int GatePort = 5500;
        QString ServerAddr = QStringLiteral("127.0.0.1");
        int ServerPort = 5600;
        QString MonAddr = QStringLiteral("127.0.0.1");
        int MonPort = 3000;
        bool GetStart = true, AutoClear = false;
        int AutoClearTime = 1000, ReadyServers = 0;
    } Keyhall;
    struct {
        int MainFormX = 315, MainFormY = 204;
        bool GetStart = true;
        int Port = 10000;
    } Tallyhost;

    // [Watchdog] crash-loop guard: a server relaunched RestartLimitCount times within
    // RestartLimitSeconds is given up; 0 keeps relaunching for ever.
    struct {
        int RestartLimitCount = 0;
        int RestartLimitSeconds = 60;
    } Watchdog;

    // [Tasks] the task page's 自动增加任务 and its days: kept in the file, so that a controller
    // restarted unattended goes on planting the next task. Written by the page when they change.
    struct {
        bool AutoAddTask = false;
        int AutoAddDays = 0;
    } Tasks;

    // Derived at load: the database server listens for gates on all addresses from 4 game gates on.
    QString VaulthostGateAddr = QStringLiteral("127.0.0.1");
};

// Fills Settings from the file in the fixed load order; migrates an old BaseProt (1..9) into
// SubServerProt and writes both back at once. ExePath gives the default of TaskBarName;
// TreeDirectory (the server tree the controller works in; the working directory when empty)
// that of GameDirectory and the database directories. When Listing is given, every key read
// is appended as "[Section] Key=value".
void LoadSettings(ControllerSettings& settings, IniFile& file, const QString& exePath, QStringList* listing = nullptr,
                  const QString& treeDirectory = {});

// The gates take part in a start when they have a count; done whenever the settings are shown.
void DeriveGateStartFlags(ControllerSettings& settings);

// Writes every saved key, section by section, in the order the one-key page saves them.
void SaveSettings(const ControllerSettings& settings, IniFile& file);
