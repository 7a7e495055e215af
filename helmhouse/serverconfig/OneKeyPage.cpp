#include "helmhouse/serverconfig/OneKeyPage.h"
#include "platform/WidgetNames.h"

#include "platform/ErrorReport.h"

#include <algorithm>
#include <QApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
QString U(const char* text)
{
    return QString::fromUtf8(text);
}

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
    const int low = spin->property("rangeLow").toInt(), high = spin->property("rangeHigh").toInt();
    spin->setRange(std::min(low, value), std::max(high, value));
    spin->setProperty("storedValue", value);
    spin->setValue(value);
}

// The range a new choice must keep to; a stored value outside it stays shown as it is.
void KeepChoicesInRange(QSpinBox* spin, int low, int high)
{
    spin->setRange(low, high);
    spin->setProperty("rangeLow", low);
    spin->setProperty("rangeHigh", high);
    QObject::connect(spin, &QSpinBox::valueChanged, spin, [spin, low, high](int value) {
        if (value >= low && value <= high) {
            spin->setRange(low, high); // back inside: the widened range goes
            return;
        }
        if (value != spin->property("storedValue").toInt())
            spin->setValue(std::clamp(value, low, high));
    });
}
} // namespace

OneKeyPage::OneKeyPage(Context context, QWidget* parent) : QWidget(parent), m_context(std::move(context))
{
    setObjectName("TabSheetOneKey");
    auto* layout = new QVBoxLayout(this);

    auto* dirs = Named(new QGroupBox(U("游戏目录设置")), "GroupGameDir");
    auto* dirForm = new QFormLayout(dirs);
    edtGameName = Edit("edtGameName", "输入游戏的名称。");
    edtGameDir = Edit("edtGameDir", "输入服务器所在目录。一般默认为“D:\\Realmhost\\”。");
    sLorebookDir = Edit("sLorebookDir");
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
    dirForm->addRow(U("游戏服务器名称:"), edtGameName);
    dirForm->addRow(U("游戏服务端所在目录:"), withButton(edtGameDir, Button4, "Button4", 0));
    dirForm->addRow(U("Lorebook目录:"), withButton(sLorebookDir, Button5, "Button5", 1));
    layout->addWidget(dirs);

    auto* sqlite = Named(new QGroupBox(U("SQLite设置")), "GroupSQLite");
    auto* sqliteForm = new QFormLayout(sqlite);
    sGamePassrollDir = Edit("sGamePassrollDir");
    sChronbookDir = Edit("sChronbookDir");
    sqliteForm->addRow(U("GamePassroll目录:"), withButton(sGamePassrollDir, Button6, "Button6", 2));
    sqliteForm->addRow(U("Chronbook目录:"), withButton(sChronbookDir, Button7, "Button7", 3));
    layout->addWidget(sqlite);

    auto* lines = Named(new QGroupBox(U("服务器线路设置")), "GroupLines");
    auto* lineForm = new QFormLayout(lines);
    EditBasePort = Named(new QSpinBox, "EditBasePort");
    KeepChoicesInRange(EditBasePort, 0, 30000);
    EditBasePort->setSingleStep(10000);
    SwitchCloudServer = Named(new QPushButton(U("云服务器")), "SwitchCloudServer");
    SwitchCloudServer->setCheckable(true);
    SwitchCloudServer->setStyleSheet(
        QStringLiteral("QPushButton:checked { background: #2e7d32; color: white; font-weight: bold; }"));
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(EditBasePort);
    portRow->addWidget(SwitchCloudServer);
    portRow->addStretch();
    lineForm->addRow(U("基础通讯端口调整:"), portRow);
    edtGameExtIPaddr = Edit("edtGameExtIPaddr", "输入服务器的外网IP地址。");
    lineForm->addRow(U("游戏服务器IP地址:"), edtGameExtIPaddr);
    chkMultiIPMode = Named(new QCheckBox, "chkMultiIPMode");
    edtGameExtIPaddr2 = Edit("edtGameExtIPaddr2");
    auto* multiRow = new QHBoxLayout;
    multiRow->addWidget(chkMultiIPMode);
    multiRow->addWidget(edtGameExtIPaddr2, 1);
    lineForm->addRow(U("多线路设置:"), multiRow);
    edtTaskBarViewName = Edit("edtTaskBarViewName", "输入启动器在任务栏显示名称。");
    lineForm->addRow(U("控制器任务栏名称:"), edtTaskBarViewName);
    seGameCount = Named(new QSpinBox, "seGameCount");
    KeepChoicesInRange(seGameCount, 1, 8);
    lineForm->addRow(U("开启游戏网关线程:"), seGameCount);
    EditSubServerProt = Named(new QSpinBox, "EditSubServerProt");
    KeepChoicesInRange(EditSubServerProt, 0, 99);
    lineForm->addRow(U("端口ID:"), EditSubServerProt);
    for (QSpinBox* spin : {EditBasePort, seGameCount, EditSubServerProt})
        spin->setMaximumWidth(100);
    layout->addWidget(lines);

    btnGenGameConfig = Named(new QPushButton(U("保存配置(&G)")), "btnGenGameConfig");
    btnGenGameConfig->setMinimumHeight(32);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(btnGenGameConfig);
    layout->addLayout(buttonRow);
    layout->addStretch();

    // edtGameDirChange: every entry marks the page modified.
    for (QLineEdit* edit : {edtGameDir, edtGameName, sLorebookDir, sGamePassrollDir, sChronbookDir, edtGameExtIPaddr,
                            edtGameExtIPaddr2, edtTaskBarViewName})
        connect(edit, &QLineEdit::textChanged, this, &OneKeyPage::MarkModified);
    for (QSpinBox* spin : {EditBasePort, seGameCount, EditSubServerProt})
        connect(spin, &QSpinBox::valueChanged, this, &OneKeyPage::MarkModified);
    connect(chkMultiIPMode, &QCheckBox::clicked, this, [this](bool on) { // chkMultiIPModeClick
        MarkModified();
        edtGameExtIPaddr2->setEnabled(on);
    });
    connect(btnGenGameConfig, &QPushButton::clicked, this, &OneKeyPage::SaveOneKeySetup);
}

void OneKeyPage::MarkModified()
{
    m_boModValued = true;
    btnGenGameConfig->setEnabled(true);
}

void OneKeyPage::ClearModified()
{
    m_boModValued = false;
    btnGenGameConfig->setEnabled(false);
}

void OneKeyPage::ShowOneKeySetup()
{
    const ControllerSettings& s = *m_context.settings;
    if (m_context.setCaption)
        m_context.setCaption(s.TaskBarName + QStringLiteral("   ") + U("游戏控制器") + QStringLiteral("   ") +
                             s.GameName);
    if (m_context.refreshServers)
        m_context.refreshServers();
    edtGameDir->setText(s.GameDirectory);
    sLorebookDir->setText(s.LorebookDir);
    sGamePassrollDir->setText(s.PassrollDir);
    sChronbookDir->setText(s.ChronbookDir);
    edtGameName->setText(s.GameName);
    edtGameExtIPaddr->setText(s.ExtIPaddr);
    edtGameExtIPaddr2->setText(s.ExtIPaddr2);
    SetShown(EditBasePort, s.BaseProt);
    SetShown(EditSubServerProt, s.SubServerProt);
    SetShown(seGameCount, s.Playport.Count);
    chkMultiIPMode->setChecked(s.MultiIPMode);
    edtGameExtIPaddr2->setEnabled(s.MultiIPMode);
    SwitchCloudServer->setChecked(s.CloudServer);
    edtTaskBarViewName->setText(s.TaskBarName);
    QGuiApplication::setApplicationDisplayName(s.TaskBarName);
    ClearModified();
}

OneKeyEntries OneKeyPage::Entries() const
{
    OneKeyEntries e;
    e.GameName = edtGameName->text();
    e.GameDir = edtGameDir->text();
    e.LorebookDir = sLorebookDir->text();
    e.PassrollDir = sGamePassrollDir->text();
    e.ChronbookDir = sChronbookDir->text();
    e.ExtIP = edtGameExtIPaddr->text();
    e.ExtIP2 = edtGameExtIPaddr2->text();
    e.TaskBarName = edtTaskBarViewName->text();
    e.MultiIP = chkMultiIPMode->isChecked();
    e.Cloud = SwitchCloudServer->isChecked();
    e.BasePort = EditBasePort->value();
    e.PortId = EditSubServerProt->value();
    e.GameGates = seGameCount->value();
    return e;
}

void OneKeyPage::ChooseDirectory(int tag)
{
    const QString chosen = m_context.dialogs->Folder(U("选择目录:"), m_context.programDir);
    if (chosen.isEmpty())
        return;
    QString p = chosen;
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    switch (tag) {
    case 0:
        edtGameDir->setText(p + "/");
        sLorebookDir->setText(p + "/DB/");
        sGamePassrollDir->setText(p + "/Keyhost/Passroll/");
        sChronbookDir->setText(p + "/Vaulthost/FDB/");
        break;
    case 1:
        sLorebookDir->setText(p + "/");
        break;
    case 2:
        sGamePassrollDir->setText(p + "/");
        break;
    case 3:
        sChronbookDir->setText(p + "/");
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
    if (result.focus)
        if (auto* target = findChild<QWidget*>(QString::fromLatin1(result.focus)))
            target->setFocus();
    if (result.outcome == OneKeyOutcome::Saved)
        ClearModified();
}

bool OneKeyPage::PageControl1Changing()
{
    bool allow = true;
    if (m_boModValued) {
        allow = m_context.prompt->AskYesNo(U("确认信息"), U("参数设置已经被修改，是否确认不保存修改的设置？"));
        if (allow)
            ClearModified();
    }
    btnGenGameConfig->setEnabled(true);
    return allow;
}
