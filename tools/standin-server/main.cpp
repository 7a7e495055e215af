// A stand-in for the seven server programs, for tests and the demo tree. Installed under
// a server's program name it behaves like that server towards the controller:
//   standin <controller handle> <X> <Y>
// It shows a small window, announces its handle (1000), sends log lines (1001) and ready
// (1002), and exits on a stop request (2000). standin.ini in its working directory chooses
// its behaviour; standin-journal.txt there records what it did and received.
// [Standin] keys: ReadyDelay (ms), NeverReady, IgnoreStop, ExitAfter (ms), StartRequest,
// LogOnStop, LogLines, MaxLifetime (s, 0 = none), ProgramFile (the server it stands in for,
// when run under another name), LogBytes (one log line of that many bytes instead).
#include "platform/CodePage.h"
#include "platform/IniFile.h"
#include "platform/MessageTransport.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <functional>

namespace {
// The program files of the package and the sender ids they sign with (docs/server-protocol.md).
const struct {
    const char* programFile;
    quint16 sender;
} kSenders[] = {{"Vaulthost.exe", 0}, {"Keyhost.exe", 1},  {"Tallyworks.exe", 2}, {"Realmhost.exe", 3},
                {"Keyport.exe", 4},   {"Pickport.exe", 6}, {"Playport.exe", 8}};

QFile g_journal;

void Journal(const QString& text)
{
    if (!g_journal.isOpen())
        return;
    const QByteArray line = (QDateTime::currentDateTime().toString("HH:mm:ss.zzz") + u' ' + text).toUtf8() + '\n';
    g_journal.write(line);
    g_journal.flush();
}

// Which server it stands in for.
struct Identity {
    QString programFile;
    QString name; // without .exe
    quint16 sender = 0;
};

Identity ReadIdentity(const char* argv0)
{
    Identity id;
    // Started through a wrapper that execs it, it is told which server it is.
    id.programFile = QFileInfo(QString::fromLocal8Bit(argv0)).fileName();
    {
        IniFile early(QStringLiteral("standin.ini"));
        id.programFile = early.ReadString("Standin", "ProgramFile", id.programFile);
    }
    id.name = id.programFile;
    if (id.name.endsWith(".exe", Qt::CaseInsensitive))
        id.name.chop(4);
    for (const auto& entry : kSenders)
        if (id.programFile == QLatin1String(entry.programFile))
            id.sender = entry.sender;
    return id;
}

// What standin.ini asks of it.
struct Behaviour {
    int readyDelay = 200; // ms
    bool neverReady = false;
    bool ignoreStop = false;
    int exitAfter = 0; // ms
    bool startRequest = false;
    bool logOnStop = false;
    int logLines = 2;
    int maxLifetime = 0; // s
};

Behaviour ReadBehaviour()
{
    IniFile ini(QStringLiteral("standin.ini"));
    Behaviour b;
    b.readyDelay = ini.ReadInteger("Standin", "ReadyDelay", 200);
    b.neverReady = ini.ReadBool("Standin", "NeverReady", false);
    b.ignoreStop = ini.ReadBool("Standin", "IgnoreStop", false);
    b.exitAfter = ini.ReadInteger("Standin", "ExitAfter", 0);
    b.startRequest = ini.ReadBool("Standin", "StartRequest", false);
    b.logOnStop = ini.ReadBool("Standin", "LogOnStop", false);
    b.logLines = ini.ReadInteger("Standin", "LogLines", 2);
    // Tests set it, so that even a test killed from outside leaves nothing running for long;
    // by default a stand-in runs until asked to stop, as a real server does.
    b.maxLifetime = ini.ReadInteger("Standin", "MaxLifetime", 0);
    return b;
}

void OpenJournal(const Identity& id, const QStringList& args)
{
    g_journal.setFileName("standin-journal.txt");
    if (!g_journal.open(QIODevice::Append))
        std::fprintf(stderr, "standin: cannot write the journal\n");
    Journal(QStringLiteral("start %1 args=%2 cwd=%3 pid=%4")
                .arg(id.programFile, args.mid(1).join(u' '), QFileInfo(".").absoluteFilePath())
                .arg(QCoreApplication::applicationPid()));
}

// The server's small window, where the controller's X and Y (arguments 2 and 3) put it.
void ShowWindow(QWidget& window, const Identity& id, const QStringList& args)
{
    window.setWindowTitle(id.name);
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral("%1 (stand-in)\nsender %2").arg(id.name).arg(id.sender));
    label->setFrameStyle(QFrame::Box | QFrame::Plain);
    label->setAlignment(Qt::AlignCenter);
    // Each server its own colour, so the console page shows where one window ends.
    label->setStyleSheet(QStringLiteral("background: hsl(%1, 45%, 85%); color: black;").arg((id.sender * 47) % 360));
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label);
    window.resize(300, 120);
    if (args.size() > 3)
        window.move(args[2].toInt(), args[3].toInt());
    window.show();
}

// The ends it comes to by itself: exit codes 3 and 4 tell them from a stop.
void ScheduleOwnExits(QApplication& app, const Behaviour& b)
{
    if (b.exitAfter > 0) {
        QTimer::singleShot(b.exitAfter, &app, [] {
            Journal("exit by itself");
            QCoreApplication::exit(3);
        });
    }
    if (b.maxLifetime > 0) {
        QTimer::singleShot(b.maxLifetime * 1000, &app, [] {
            Journal("lifetime limit reached");
            QCoreApplication::exit(4);
        });
    }
}
} // namespace

int main(int argc, char** argv)
{
    // As the controller runs (see helmhouse/shell/main.cpp).
    qputenv("QT_NO_GLIB", "1");
    QApplication app(argc, argv);
    const Identity id = ReadIdentity(argv[0]);
    const QString& name = id.name;
    const quint16 sender = id.sender;
    const QStringList args = app.arguments();
    OpenJournal(id, args);
    const Behaviour behaviour = ReadBehaviour();

    const quint32 controller = args.size() > 1 ? args[1].toUInt() : 0;
    QWidget window;
    ShowWindow(window, id, args);

    const quint32 handle = QGuiApplication::platformName() == QLatin1String("xcb")
                               ? static_cast<quint32>(window.winId())
                               : ProcessWindowHandle();
    std::function<bool(quint16, const QString&, bool)> sendToController;
    MessageEndpoint endpoint(handle, [&](quint32 wParam, quint32, const QByteArray& payload) {
        const quint32 code = wParam >> 16;
        Journal(QStringLiteral("received %1 \"%2\"").arg(code).arg(FromAnsi(PayloadText(payload))));
        // A server that reports while it is being asked to stop: the controller must go on
        // answering while it waits for this answer.
        if (code == 2000 && behaviour.logOnStop)
            sendToController(1001, QStringLiteral("%1: 正在关闭").arg(name), true);
        if (code == 2000 && !behaviour.ignoreStop)
            QTimer::singleShot(0, &app, [] {
                Journal("exit on stop request");
                QCoreApplication::exit(0);
            });
        return 0u;
    });
    QString error;
    if (!endpoint.Listen(&error))
        Journal("endpoint failed: " + error);

    MessageConnection toController;
    // Log lines are journalled as a count: a flood of them would drown the journal. A kept
    // connection that the controller closed (it drops idle ones when crowded) is made anew.
    auto send = [&](quint16 code, const QString& text, bool journal = true) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!toController.IsOpen() && !toController.Connect(controller, &error))
                continue;
            if (toController.Send(MakeWParam(code, sender), 0, MakePayload(ToAnsi(text)), 10000, &error, nullptr,
                                  {&endpoint})) {
                if (journal)
                    Journal(QStringLiteral("sent %1 \"%2\"").arg(code).arg(text));
                return true;
            }
        }
        Journal(QStringLiteral("send %1 failed: %2").arg(code).arg(error));
        return false;
    };
    sendToController = send;

    QTimer::singleShot(0, &app, [&] {
        send(1000, QString::number(handle));
        int sent = 0;
        for (int i = 1; i <= behaviour.logLines; ++i)
            sent += send(1001, QStringLiteral("%1: 日志 %2").arg(name).arg(i), false) ? 1 : 0;
        if (behaviour.logLines > 0)
            Journal(QStringLiteral("sent 1001 x %1").arg(sent));
    });
    if (!behaviour.neverReady) {
        QTimer::singleShot(behaviour.readyDelay, &app, [&] {
            send(1002, QStringLiteral("%1 启动完成").arg(name));
            if (behaviour.startRequest)
                send(1007, QString());
        });
    }
    ScheduleOwnExits(app, behaviour);
    const int rc = app.exec();
    Journal(QStringLiteral("end %1").arg(rc));
    return rc;
}
