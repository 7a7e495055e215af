#include "helmhouse/supervision/StatusReport.h"

#include "platform/Processes.h"

#include <QJsonArray>

bool ServerAlive(const ServerRunState& s)
{
    return s.pid > 0 && ProcStartTime(pid_t(s.pid)) == s.startTime;
}

QString LiveState(const ServerRunState& s, bool controllerRunning)
{
    if (s.state == QLatin1String("failed"))
        return s.state;
    if (!ServerAlive(s))
        return QStringLiteral("stopped");
    return controllerRunning ? s.state : QStringLiteral("running");
}

QJsonObject StatusJson(const RunState& state, bool controllerRunning)
{
    QJsonObject controller;
    controller["pid"] = controllerRunning ? QJsonValue(state.controllerPid) : QJsonValue();
    controller["running"] = controllerRunning;
    controller["phase"] = QString::fromLatin1(controllerRunning ? PhaseName(state.phase) : "idle");
    QJsonArray servers;
    for (int i = 0; i < ServerCount; ++i) {
        const ServerRunState& s = state.servers[size_t(i)];
        const bool alive = ServerAlive(s);
        QJsonObject o;
        o["name"] = QString::fromLatin1(ServerTable()[size_t(i)].caption);
        o["program"] = QString::fromLatin1(ServerTable()[size_t(i)].programFile);
        o["checked"] = s.checked;
        o["state"] = LiveState(s, controllerRunning);
        o["pid"] = alive ? QJsonValue(s.pid) : QJsonValue();
        o["started"] = alive && s.started.isValid() ? QJsonValue(s.started.toString(Qt::ISODate)) : QJsonValue();
        o["restarts"] = s.restarts;
        o["last_exit"] = s.lastExit.isEmpty() ? QJsonValue() : QJsonValue(s.lastExit);
        servers.append(o);
    }
    QJsonObject root;
    root["controller"] = controller;
    root["servers"] = servers;
    return root;
}
