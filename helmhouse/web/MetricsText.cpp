/*
 * Renders a ConsoleSnapshot as Prometheus text. Each metric family gets its HELP and TYPE lines,
 * then per-server samples labelled with the server's caption from ServerTable, followed by
 * controller-wide samples. Whether a server is up comes from the status JSON's servers array,
 * matched by index. The checked flag, restarts, start time and last exit come from the RunState
 * record. ExitCodeOf turns the record's lastExit text into a number, and a server with an empty
 * lastExit gets no exit-code sample.
 */
#include "helmhouse/web/MetricsText.h"

#include "helmhouse/supervision/StatusReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// "exit " followed by a number gives that number, and "signal 15" gives 143. Any other text, or a
// number that fails to parse, gives -1.
std::optional<int> ExitCodeOf(const QString& lastExit)
{
    if (lastExit.isEmpty())
        return std::nullopt;
    bool ok = false;
    if (lastExit.startsWith(QLatin1String("exit "))) {
        const int code = lastExit.mid(5).toInt(&ok);
        if (ok)
            return code;
    } else if (lastExit.startsWith(QLatin1String("signal "))) {
        const int signal = lastExit.mid(7).toInt(&ok);
        if (ok)
            return 128 + signal;
    }
    return -1;
}

namespace {
// Escapes a label value byte by byte over its UTF-8 form: a backslash or a double quote gets a
// backslash before it, so a"b becomes a\"b.
QByteArray Label(const QString& value)
{
    QByteArray out;
    for (const char c : value.toUtf8()) {
        if (c == '\\' || c == '"')
            out += '\\';
        // A newline becomes the two characters backslash and n.
        out += c == '\n' ? QByteArray("\\n") : QByteArray(1, c);
    }
    return out;
}

void Family(QByteArray& out, const char* name, const char* type, const char* help)
{
    out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
}
} // namespace

QByteArray MetricsText(const ConsoleSnapshot& snapshot, quint64 logLinesTotal)
{
    // The JSON holds what status reports (a server whose process is gone is down, whatever
    // the record says); the record adds the start time and the exit.
    const QJsonArray servers = QJsonDocument::fromJson(snapshot.statusJson).object().value("servers").toArray();
    QByteArray out;
    QList<QByteArray> names;
    // The label strings are built once. Index i names the same server in the JSON array, in
    // state.servers and in ServerTable.
    for (int i = 0; i < ServerCount; ++i)
        names.append("{server=\"" + Label(QString::fromLatin1(ServerTable()[size_t(i)].caption)) + "\"}");

    Family(out, "helmhouse_server_up", "gauge", "1 while the server's process runs and is not stopping.");
    for (int i = 0; i < ServerCount; ++i) {
        // An entry missing from the JSON reads as an empty state, so its up sample is 0.
        const QString state = servers.at(i).toObject().value("state").toString();
        // A server that is still starting counts as up.
        const bool up = state == StateText(ServerState::Running) || state == StateText(ServerState::Starting);
        out += "helmhouse_server_up" + names[i] + (up ? " 1\n" : " 0\n");
    }
    Family(out, "helmhouse_server_checked", "gauge", "1 when the server takes part in start and stop.");
    for (int i = 0; i < ServerCount; ++i)
        out += "helmhouse_server_checked" + names[i] + (snapshot.state.servers[size_t(i)].checked ? " 1\n" : " 0\n");
    Family(out, "helmhouse_server_restarts_total", "counter", "Relaunches of the server by the watchdog.");
    // The per-server restarts are summed here for the all-server total written further down.
    qint64 relaunches = 0;
    for (int i = 0; i < ServerCount; ++i) {
        relaunches += snapshot.state.servers[size_t(i)].restarts;
        out += "helmhouse_server_restarts_total" + names[i] + ' ' +
               QByteArray::number(snapshot.state.servers[size_t(i)].restarts) + '\n';
    }
    Family(out, "helmhouse_server_start_time_seconds", "gauge",
           "When the running process was launched or taken over, in seconds since the epoch.");
    for (int i = 0; i < ServerCount; ++i) {
        const ServerRunState& s = snapshot.state.servers[size_t(i)];
        // Only live servers with a valid start time get a sample; the others are left out rather
        // than written as 0.
        if (ServerAlive(s) && s.started.isValid())
            out += "helmhouse_server_start_time_seconds" + names[i] + ' ' +
                   QByteArray::number(s.started.toSecsSinceEpoch()) + '\n';
    }
    Family(out, "helmhouse_server_last_exit_code", "gauge",
           "How the server's process last ended: its exit code, 128+signal, -1 unknown.");
    for (int i = 0; i < ServerCount; ++i)
        if (const std::optional<int> code = ExitCodeOf(snapshot.state.servers[size_t(i)].lastExit))
            out += "helmhouse_server_last_exit_code" + names[i] + ' ' + QByteArray::number(*code) + '\n';

    Family(out, "helmhouse_controller_phase", "gauge", "The controller's phase: 1 for the current one.");
    // Writes one sample per phase, with 1 for the current phase and 0 for the rest, so a query can
    // match on the label.
    for (const ControllerPhase phase :
         {ControllerPhase::Idle, ControllerPhase::Starting, ControllerPhase::Running, ControllerPhase::Stopping})
        out += QByteArray("helmhouse_controller_phase{phase=\"") + PhaseName(phase) + "\"} " +
               (snapshot.state.phase == phase ? "1\n" : "0\n");
    Family(out, "helmhouse_log_lines_total", "counter", "Lines written to the controller's log since it started.");
    out += "helmhouse_log_lines_total " + QByteArray::number(logLinesTotal) + '\n';
    Family(out, "helmhouse_watchdog_relaunches_total", "counter", "Relaunches by the watchdog, all servers.");
    out += "helmhouse_watchdog_relaunches_total " + QByteArray::number(relaunches) + '\n';
    Family(out, "helmhouse_task_runs_total", "counter", "Scheduled tasks run to their end.");
    out += "helmhouse_task_runs_total " + QByteArray::number(snapshot.taskRuns) + '\n';
    Family(out, "helmhouse_task_failures_total", "counter", "Scheduled tasks that could not run their batch file.");
    out += "helmhouse_task_failures_total " + QByteArray::number(snapshot.taskFailures) + '\n';
    Family(out, "helmhouse_tasks_scheduled", "gauge", "Scheduled tasks still to run.");
    // Only tasks still due are counted.
    qint64 pending = 0;
    for (const ConsoleTask& t : snapshot.tasks)
        pending += t.due ? 1 : 0;
    out += "helmhouse_tasks_scheduled " + QByteArray::number(pending) + '\n';
    return out;
}
