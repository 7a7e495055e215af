/*
 * Builds the one-key setup page: three groups of named controls and a save button, kept in step
 * with the shared ControllerSettings. ShowOneKeySetup copies the settings into the controls and
 * clears the modified flag. Any edit sets the flag again and enables the save button. Saving
 * gathers the controls through Entries and hands them to the free SaveOneKeySetup, which checks
 * them, updates the settings and writes the files. It calls back into ShowOneKeySetup to reload
 * the page. The three spin boxes share one range scheme: a stored value outside the range is shown
 * unchanged, but a new choice is clamped.
 */
#include "helmhouse/serverconfig/OneKeyPage.h"
#include "platform/WidgetNames.h"

#include "platform/ErrorReport.h"

#include <QApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

namespace {
QString U(const char* text)
{
    return QString::fromUtf8(text);
}

// The tool tip is set only when a hint is given. The name goes to Named, and the focus names
// returned by a save are looked up among these names.
QLineEdit* Edit(const char* name, const char* hint = nullptr)
{
    auto* edit = Named(new QLineEdit, name);
    if (hint)
        edit->setToolTip(QString::fromUtf8(hint));
    return edit;
}

// Shows a stored value outside the control's range as it is; the range widens to take it
// only until the operator chooses another value (see KeepChoicesInRange).
void SetShown(QSpinBox* spin, int value)
{
    // Reads the bounds that KeepChoicesInRange stored; a spin box never set up by it reads 0 for
    // both. Example: basePort, with range 0..30000, showing 40000 gets the range 0..40000.
    const int low = spin->property("rangeLow").toInt(), high = spin->property("rangeHigh").toInt();
    spin->setRange(std::min(low, value), std::max(high, value));
    // Recorded before setValue so that the valueChanged handler sees 40000 as the stored value and
    // leaves it alone instead of clamping it to 30000.
    spin->setProperty("storedValue", value);
    spin->setValue(value);
}

// The range a new choice must keep to; a stored value outside it stays shown as it is.
void KeepChoicesInRange(QSpinBox* spin, int low, int high)
{
    spin->setRange(low, high);
    spin->setProperty("rangeLow", low);
    spin->setProperty("rangeHigh", high);
    // Runs on every change, including those made by SetShown and by this handler itself.
    QObject::connect(spin, &QSpinBox::valueChanged, spin, [spin, low, high](int value) {
        // Continuing the example: stepping down from 40000 to 30000 lands inside 0..30000, so the
        // range shrinks back and 40000 can no longer be reached.
        if (value >= low && value <= high) {
            spin->setRange(low, high); // back inside: the widened range goes
            return;
        }
        // Any other out-of-range value, such as 35000 typed while the range is still widened, is
        // clamped to 30000. That setValue re-enters this handler, which then takes the in-range
        // branch and narrows the range.
        if (value != spin->property("storedValue").toInt())
            spin->setValue(std::clamp(value, low, high));
    });
}
} // namespace

OneKeyPage::OneKeyPage(Context context, QWidget* parent) : QWidget(parent), m_context(std::move(context))
{
    setObjectName("oneKeyPage");
    auto* layout = new QVBoxLayout(this);

    auto* dirs = Named(new QGroupBox(U("游戏目录设置")), "GroupGameDir");
    auto* dirForm = new QFormLayout(dirs);
    m_gameName = Edit("gameName", "输入游戏的名称。");
    m_gameDir = Edit("gameDir", "输入服务器所在目录。一般默认为“D:\\Realmhost\\”。");
    m_lorebookDir = Edit("lorebookDir");
    // Takes the button pointer by reference so that the member, such as m_chooseGameDir, is
    // assigned here. The tag is both stored as a property and captured, and it picks the branch
    // taken in ChooseDirectory.
    auto withButton = [this](QLineEdit* edit, QPushButton*& button, const char* name, int tag) {
        button = Named(new QPushButton(QStringLiteral("...")), name);
        button->setProperty("Tag", tag);
        button->setFixedWidth(32);
        connect(button, &QPushButton::clicked, this, [this, tag] { ChooseDirectory(tag); });
        auto* row = new QHBoxLayout;
        row->addWidget(edit);
        row->addWidget(button);
        return row;
    };
    dirForm->addRow(U("游戏服务器名称:"), m_gameName);
    dirForm->addRow(U("游戏服务端所在目录:"), withButton(m_gameDir, m_chooseGameDir, "chooseGameDir", 0));
    dirForm->addRow(U("Lorebook目录:"), withButton(m_lorebookDir, m_chooseLorebookDir, "chooseLorebookDir", 1));
    layout->addWidget(dirs);

    auto* sqlite = Named(new QGroupBox(U("SQLite设置")), "GroupSQLite");
    auto* sqliteForm = new QFormLayout(sqlite);
    m_passrollDir = Edit("passrollDir");
    m_chronbookDir = Edit("chronbookDir");
    sqliteForm->addRow(U("GamePassroll目录:"), withButton(m_passrollDir, m_choosePassrollDir, "choosePassrollDir", 2));
    sqliteForm->addRow(U("Chronbook目录:"), withButton(m_chronbookDir, m_chooseChronbookDir, "chooseChronbookDir", 3));
    layout->addWidget(sqlite);

    auto* lines = Named(new QGroupBox(U("服务器线路设置")), "GroupLines");
    auto* lineForm = new QFormLayout(lines);
    m_basePort = Named(new QSpinBox, "basePort");
    KeepChoicesInRange(m_basePort, 0, 30000);
    // With a step of 10000, the arrows move only through 0, 10000, 20000 and 30000; any other
    // value must be typed.
    m_basePort->setSingleStep(10000);
    m_cloudServer = Named(new QPushButton(U("云服务器")), "cloudServer");
    // Checkable, so its checked state is the value Entries reads as Cloud. The style sheet only
    // colours it while it is checked.
    m_cloudServer->setCheckable(true);
    m_cloudServer->setStyleSheet(
        QStringLiteral("QPushButton:checked { background: #2e7d32; color: white; font-weight: bold; }"));
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(m_basePort);
    portRow->addWidget(m_cloudServer);
    portRow->addStretch();
    lineForm->addRow(U("基础通讯端口调整:"), portRow);
    m_extIp = Edit("extIp", "输入服务器的外网IP地址。");
    lineForm->addRow(U("游戏服务器IP地址:"), m_extIp);
    m_multiIp = Named(new QCheckBox, "multiIp");
    m_extIp2 = Edit("extIp2");
    auto* multiRow = new QHBoxLayout;
    multiRow->addWidget(m_multiIp);
    // Stretch factor 1 lets the second address take the rest of the row beside the check box.
    multiRow->addWidget(m_extIp2, 1);
    lineForm->addRow(U("多线路设置:"), multiRow);
    m_taskBarName = Edit("taskBarName", "输入启动器在任务栏显示名称。");
    lineForm->addRow(U("控制器任务栏名称:"), m_taskBarName);
    m_gameGates = Named(new QSpinBox, "gameGates");
    KeepChoicesInRange(m_gameGates, 1, 8);
    lineForm->addRow(U("开启游戏网关线程:"), m_gameGates);
    m_portId = Named(new QSpinBox, "portId");
    KeepChoicesInRange(m_portId, 0, 99);
    lineForm->addRow(U("端口ID:"), m_portId);
    for (QSpinBox* spin : {m_basePort, m_gameGates, m_portId})
        spin->setMaximumWidth(100);
    layout->addWidget(lines);

    m_saveSetup = Named(new QPushButton(U("保存配置(&G)")), "saveSetup");
    m_saveSetup->setMinimumHeight(32);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(m_saveSetup);
    layout->addLayout(buttonRow);
    layout->addStretch();

    // edtGameDirChange: every entry marks the page modified.
    for (QLineEdit* edit :
         {m_gameDir, m_gameName, m_lorebookDir, m_passrollDir, m_chronbookDir, m_extIp, m_extIp2, m_taskBarName})
        connect(edit, &QLineEdit::textChanged, this, &OneKeyPage::MarkModified);
    for (QSpinBox* spin : {m_basePort, m_gameGates, m_portId})
        connect(spin, &QSpinBox::valueChanged, this, &OneKeyPage::MarkModified);
    // clicked fires only on a user action, not on setChecked, so ShowOneKeySetup sets the second
    // address's enabled state itself.
    connect(m_multiIp, &QCheckBox::clicked, this, [this](bool on) { // chkMultiIPModeClick
        MarkModified();
        m_extIp2->setEnabled(on);
    });
    connect(m_saveSetup, &QPushButton::clicked, this, &OneKeyPage::SaveOneKeySetup);
}

// Every edit signal lands here, including those raised by the setText and SetShown calls in
// ShowOneKeySetup.
void OneKeyPage::MarkModified()
{
    m_modified = true;
    m_saveSetup->setEnabled(true);
}

void OneKeyPage::ClearModified()
{
    m_modified = false;
    m_saveSetup->setEnabled(false);
}

void OneKeyPage::ShowOneKeySetup()
{
    // settings must be non-null. The caption and refresh callbacks are optional and are skipped
    // when empty.
    const ControllerSettings& s = *m_context.settings;
    if (m_context.setCaption)
        m_context.setCaption(s.TaskBarName + QStringLiteral("   ") + U("游戏控制器") + QStringLiteral("   ") +
                             s.GameName);
    if (m_context.refreshServers)
        m_context.refreshServers();
    m_gameDir->setText(s.GameDirectory);
    m_lorebookDir->setText(s.LorebookDir);
    m_passrollDir->setText(s.PassrollDir);
    m_chronbookDir->setText(s.ChronbookDir);
    m_gameName->setText(s.GameName);
    m_extIp->setText(s.ExtIPaddr);
    m_extIp2->setText(s.ExtIPaddr2);
    // SetShown keeps a stored value that falls outside a control's range. Saving without touching
    // these controls therefore passes the stored numbers back unchanged.
    SetShown(m_basePort, s.BaseProt);
    SetShown(m_portId, s.SubServerProt);
    SetShown(m_gameGates, s.Playport.Count);
    m_multiIp->setChecked(s.MultiIPMode);
    m_extIp2->setEnabled(s.MultiIPMode);
    m_cloudServer->setChecked(s.CloudServer);
    m_taskBarName->setText(s.TaskBarName);
    QGuiApplication::setApplicationDisplayName(s.TaskBarName);
    // Must come after all the loads above, because each of them has just marked the page modified.
    ClearModified();
}

// Reads the controls as they are, untrimmed; trimming and checking belong to SaveOneKeySetup. The
// fields match EntriesFromSettings one for one.
OneKeyEntries OneKeyPage::Entries() const
{
    OneKeyEntries e;
    e.GameName = m_gameName->text();
    e.GameDir = m_gameDir->text();
    e.LorebookDir = m_lorebookDir->text();
    e.PassrollDir = m_passrollDir->text();
    e.ChronbookDir = m_chronbookDir->text();
    e.ExtIP = m_extIp->text();
    e.ExtIP2 = m_extIp2->text();
    e.TaskBarName = m_taskBarName->text();
    e.MultiIP = m_multiIp->isChecked();
    e.Cloud = m_cloudServer->isChecked();
    e.BasePort = m_basePort->value();
    e.PortId = m_portId->value();
    e.GameGates = m_gameGates->value();
    return e;
}

void OneKeyPage::ChooseDirectory(int tag)
{
    // An empty result, as from a cancelled dialog, leaves every entry unchanged.
    const QString chosen = m_context.dialogs->Folder(U("选择目录:"), m_context.programDir);
    if (chosen.isEmpty())
        return;
    QString p = chosen;
    // Trailing slashes are removed so that each entry ends with exactly one: "D:/Realmhost/"
    // becomes "D:/Realmhost" and then "D:/Realmhost/" again. A lone "/" is kept.
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    switch (tag) {
    // Choosing the game directory also fills the three other directories below it, for example
    // D:/Realmhost/DB/, D:/Realmhost/Keyhost/Passroll/ and D:/Realmhost/Vaulthost/FDB/. The other
    // tags set only their own entry.
    case 0:
        m_gameDir->setText(p + "/");
        m_lorebookDir->setText(p + "/DB/");
        m_passrollDir->setText(p + "/Keyhost/Passroll/");
        m_chronbookDir->setText(p + "/Vaulthost/FDB/");
        break;
    case 1:
        m_lorebookDir->setText(p + "/");
        break;
    case 2:
        m_passrollDir->setText(p + "/");
        break;
    case 3:
        m_chronbookDir->setText(p + "/");
        break;
    default:
        break;
    }
}

void OneKeyPage::SaveOneKeySetup()
{
    OneKeyResult result;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        // The callback runs after the files are written. It lifts the wait cursor while
        // ShowOneKeySetup reloads the page from the updated settings, which also clears the
        // modified flag. It then sets the cursor again, so the single restore after the call still
        // balances.
        result = ::SaveOneKeySetup(
            Entries(), *m_context.settings, *m_context.configFile, m_context.programDir, *m_context.prompt,
            [this] {
                QApplication::restoreOverrideCursor();
                ShowOneKeySetup();
                QApplication::setOverrideCursor(Qt::WaitCursor);
            },
            m_context.lookup);
    } catch (const std::exception& e) {
        ReportUncaught(*m_context.prompt, e,
                       QStringLiteral("Helmhouse")); // the generation ends here; no completion note
        return;
    }
    QApplication::restoreOverrideCursor();
    // A warning names the control to focus by its object name, for example "extIp". Declined and
    // Saved results, and the two database-directory warnings, carry none.
    if (result.focus)
        if (auto* target = findChild<QWidget*>(QString::fromLatin1(result.focus)))
            target->setFocus();
    // Warnings and a declined confirmation leave the page modified, so the entries can be
    // corrected and saved again.
    if (result.outcome == OneKeyOutcome::Saved)
        ClearModified();
}

bool OneKeyPage::ConfirmLeavingPage()
{
    bool allow = true;
    // An unmodified page allows leaving without asking.
    if (m_modified) {
        allow = m_context.prompt->AskYesNo(U("确认信息"), U("参数设置已经被修改，是否确认不保存修改的设置？"));
        if (allow)
            ClearModified();
    }
    // The save button ends up enabled whatever the answer.
    m_saveSetup->setEnabled(true);
    return allow;
}
