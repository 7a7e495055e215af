/*
 * Judges each recorded server against the live process table and renders the result as the status
 * JSON. The recorded process counts as alive only while its start time matches the recorded one.
 * OwnStatusFacts gathers a pid per server, LiveState picks the state to report from those facts,
 * and StatusJson calls LiveState for each server in table order.
 */
#include "helmhouse/supervision/StatusReport.h"

#include "platform/Processes.h"

#include <QJsonArray>

bool ServerAlive(const ServerRunState& s)
{
    return RunningPid(s) != 0;
}

qint64 RunningPid(const ServerRunState& s)
{
    // A non-positive id means no record. A matching start time gives the recorded pid; otherwise
    // the first session member that ProcStartTime still finds is returned, so a wrapper's end
    // alone does not make the server stopped.
    if (s.pid <= 0)
        return 0;
    if (ProcStartTime(pid_t(s.pid)) == s.startTime)
        return s.pid;
    for (const qint64 member : s.session)
        if (ProcStartTime(pid_t(member)))
            return member;
    return 0;
}

bool UnrecordedCopyAlive(const ServerRunState& s)
{
    return s.unrecordedPid > 0 && ProcStartTime(pid_t(s.unrecordedPid)) == s.unrecordedStartTime;
}

bool StrayAlive(const ServerRunState& s)
{
    return s.strayPid > 0 && ProcStartTime(pid_t(s.strayPid)) == s.strayStartTime;
}

StatusFacts OwnStatusFacts(const RunState& state)
{
    StatusFacts facts;
    facts.holder = state.controllerPid;
    facts.named = facts.reachable = true;
    for (int i = 0; i < ServerCount; ++i) {
        const ServerRunState& s = state.servers[size_t(i)];
        facts.pid[size_t(i)] = RunningPid(s);
        facts.checked[size_t(i)] = s.checked;
        // An unrecorded copy fills the slot only when no recorded process runs, and it is then
        // marked unrecorded.
        if (facts.pid[size_t(i)] == 0 && UnrecordedCopyAlive(s)) {
            facts.pid[size_t(i)] = s.unrecordedPid;
            facts.unrecorded[size_t(i)] = true;
        }
    }
    return facts;
}

ServerState LiveState(const RunState& state, const StatusFacts& facts, int i)
{
    const ServerRunState& s = state.servers[size_t(i)];
    // A copy runs outside the records: the server runs, though no controller owns it.
    if (facts.unrecorded[size_t(i)] && facts.pid[size_t(i)] != 0)
        return ServerState::Running;
    // The order matters: a live copy outside the records outranks a Failed record, and Failed
    // outranks a gone process. Only a named run state is trusted for its phase, so a file saying
    // starting about a live pid reads running when the holder is not named.
    if (s.state == ServerState::Failed)
        return s.state;
    if (facts.pid[size_t(i)] == 0)
        return ServerState::Stopped;
    return facts.named ? s.state : ServerState::Running;
}

QJsonObject StatusJson(const RunState& state, const StatusFacts& facts)
{
    QJsonObject controller;
    // A holder of unknown id (-1) gives a null pid but running true.
    controller["pid"] = facts.holder > 0 ? QJsonValue(facts.holder) : QJsonValue();
    controller["running"] = facts.holder != 0;
    controller["reachable"] = facts.reachable;
    // The phase falls back in order: idle with no holder, then the holder's own answer, then the
    // file's phase if the file is the holder's own, else null.
    controller["phase"] = facts.holder == 0     ? QJsonValue("idle")
                          : facts.answeredPhase ? QJsonValue(QString::fromLatin1(PhaseName(*facts.answeredPhase)))
                          : facts.named         ? QJsonValue(QString::fromLatin1(PhaseName(state.phase)))
                                                : QJsonValue();
    controller["error"] = !facts.unreachable.isEmpty() ? QJsonValue(facts.unreachable)
                          : facts.runStateUnwritten    ? QJsonValue("the controller cannot write its run state")
                                                       : QJsonValue();
    controller["lock_file_deleted"] = facts.lockDeleted;
    QJsonArray servers;
    for (int i = 0; i < ServerCount; ++i) {
        const ServerRunState& s = state.servers[size_t(i)];
        const bool alive = facts.pid[size_t(i)] != 0;
        const bool recorded = alive && !facts.unrecorded[size_t(i)];
        QJsonObject o;
        o["name"] = QString::fromLatin1(ServerTable()[size_t(i)].caption);
        o["program"] = QString::fromLatin1(ServerTable()[size_t(i)].programFile);
        o["checked"] = facts.checked[size_t(i)];
        o["state"] = StateText(LiveState(state, facts, i));
        o["pid"] = alive ? QJsonValue(facts.pid[size_t(i)]) : QJsonValue();
        // null: the controller's record of it cannot be had (see controller.error).
        o["recorded"] = facts.unrecorded[size_t(i)] && facts.OwnershipUnknown()
                            ? QJsonValue()
                            : QJsonValue(!facts.unrecorded[size_t(i)]);
        QJsonArray others;
        for (const qint64 other : facts.others[size_t(i)])
            others.append(other);
        o["other_copies"] = others;
        // started is shown only for a live recorded process, never for an unrecorded copy or a
        // stopped server.
        o["started"] = recorded && s.started.isValid() ? QJsonValue(s.started.toString(Qt::ISODate)) : QJsonValue();
        o["restarts"] = s.restarts;
        o["last_exit"] = s.lastExit.isEmpty() ? QJsonValue() : QJsonValue(s.lastExit);
        o["error"] = s.error.isEmpty() ? QJsonValue() : QJsonValue(s.error);
        o["stray"] =
            StrayAlive(s) ? QJsonValue(QJsonObject{{"pid", s.strayPid}, {"program", s.strayProgram}}) : QJsonValue();
        servers.append(o);
    }
    QJsonObject root;
    root["controller"] = controller;
    root["servers"] = servers;
    return root;
}
