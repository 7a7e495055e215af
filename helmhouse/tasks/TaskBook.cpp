#include "helmhouse/tasks/TaskBook.h"

#include "common/TextHelpers.h"
#include "platform/CodePage.h"
#include "platform/Regional.h"
#include "platform/TextFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
QString U(const char* text)
{
    return QString::fromUtf8(text);
}
} // namespace

QString TaskStatusText(qint8 status)
{
    switch (status) {
    case TaskDue:
        return U("准备就绪");
    case TaskStopping:
    case TaskRunBatch:
        return U("正在运行");
    case TaskFinished:
        return U("运行结束");
    default:
        return U("设置错误");
    }
}

TaskBook::TaskBook(QString filePath, Clock& clock) : m_path(std::move(filePath)), m_clock(clock) {}

TaskBook::~TaskBook()
{
    for (int k = 0; k < m_list.Count(); ++k)
        delete static_cast<ScheduledTask*>(m_list.Get(k));
}

qint64 TaskBook::Seconds(const QDateTime& t) const
{
    // Whole seconds since 1970-01-01 00:00 of the wall clock, with no time-zone conversion.
    const QDateTime epoch(QDate(1970, 1, 1), QTime(0, 0), t.timeSpec());
    return epoch.secsTo(t);
}

void TaskBook::Remove(int k)
{
    delete static_cast<ScheduledTask*>(m_list.Get(k));
    m_list.Delete(k);
}

int TaskBook::IndexOf(quint64 id) const
{
    for (int k = 0; k < m_list.Count(); ++k)
        if (At(k).Id == id)
            return k;
    return -1;
}

namespace {
// RunTaskSection: the list's own lock, held for a whole walk or change.
class Section {
public:
    explicit Section(TGList& list) : m_list(list) { m_list.Lock(); }
    ~Section() { m_list.UnLock(); }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

private:
    TGList& m_list;
};
} // namespace

QString SkippedTaskLinesText(int skipped)
{
    if (skipped == 0)
        return {};
    return U("计划任务文件中有 %1 行不是有效的任务，已忽略；再次保存任务列表时这些行不会保留。").arg(skipped);
}

int TaskBook::LoadTaskList()
{
    QFile file(m_path);
    if (!file.exists()) {
        WriteTextFile(m_path, QByteArray()); // created empty; the list stays as it was
        return 0;
    }
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QString text = FromAnsi(file.readAll());
    Section section(m_list);
    while (m_list.Count() > 0)
        Remove(m_list.Count() - 1);
    const qint64 now = Seconds(m_clock.Now());
    // Lines end at CR LF, LF or a lone CR, as a text file reader takes them: a CR can then
    // never end up inside a field and change the file when it is written back.
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    int skipped = 0;
    for (QString line : text.split(lineEnd)) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.size() < 10) {
            ++skipped;
            continue;
        }
        QString name, when, path;
        QString rest = SplitHead(line, {u'\t', u','}, name);
        rest = SplitHead(rest, {u'\t', u','}, when);
        SplitHead(rest, {u'\t', u','}, path);
        // Blanks at a field's ends (before a comma) would not survive the next save, where
        // the line's own blanks are trimmed: the fields are trimmed as the line is.
        name = name.trimmed();
        when = when.trimmed();
        path = path.trimmed();
        // A name that starts with ";" (after leading separators) would be a comment when the
        // list is written back: such a line is skipped like a comment.
        // The batch path may be empty: adding a task accepts one (stop and restart with no
        // batch), so a load that skipped it would lose the task at the controller's next start.
        if (name.isEmpty() || when.isEmpty() || name.startsWith(u';')) {
            ++skipped;
            continue;
        }
        const QDateTime time = ParseDateTime(when);
        if (!time.isValid()) {
            ++skipped; // a time that does not parse skips its line, nothing more
            continue;
        }
        auto* task = new ScheduledTask{TaskDue, ToAnsi(name), time, ToAnsi(path), m_nextId++};
        if (now >= Seconds(time))
            task->TaskStatus = TaskFinished;
        if (!path.isEmpty() && !QFileInfo(QFile::decodeName(QFile::encodeName(path))).isFile())
            task->TaskStatus = TaskBadFile;
        m_list.Add(task);
    }
    return skipped;
}

void TaskBook::SaveTaskList()
{
    QByteArray bytes;
    Section section(m_list);
    for (int k = 0; k < m_list.Count(); ++k) {
        const ScheduledTask& t = At(k);
        bytes += t.TaskCaption + '\t' + ToAnsi(FormatDateTime(t.TaskDateTime)) + '\t' + t.TaskBatchFile + "\r\n";
    }
    WriteTextFile(m_path, bytes);
}

namespace {
// A line break would split the task's line in the file; TAB and the comma separate its
// fields: either would lose or cut the task at the next load.
bool BreaksTaskLine(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == u',')
            return true;
    return false;
}
const char* const kRunningTask = "计划任务正在执行，请在任务结束后再修改、删除或加载任务。";
} // namespace

bool TaskBook::AnyRunning() const
{
    for (int k = 0; k < Count(); ++k)
        if (const qint8 s = At(k).TaskStatus; s == TaskStopping || s == TaskRunBatch || s == TaskRestart)
            return true;
    return m_running != 0;
}

QString TaskBook::CheckLoad() const
{
    return AnyRunning() ? U(kRunningTask) : QString();
}

void TaskBook::SaveQuietly(TaskHost& host)
{
    try {
        SaveTaskList();
    } catch (const std::exception& e) {
        host.Log(U("无法保存计划任务文件: ") + QString::fromLocal8Bit(e.what()));
    }
}

QString TaskBook::Check(const QString& name, const QDate& date, const QTime& time, const QString& batchPath,
                        ScheduledTask& into) const
{
    const QByteArray caption = ToAnsi(name.trimmed());
    if (caption.isEmpty())
        return U("任务名称设置不正确！！！");
    if (BreaksTaskLine(name.trimmed()))
        return U("任务名称不能含有逗号、制表符、换行或其它控制字符！！！");
    const QString path = batchPath.trimmed();
    if (BreaksTaskLine(path))
        return U("批处理文件路径不能含有逗号、制表符、换行或其它控制字符！！！");
    if (!path.isEmpty() && !QFileInfo(path).isFile())
        return U("批处理文件路径输入不正确！！！");
    // Joined as regional text and read back: whole seconds.
    const QDateTime when = ParseDateTime(FormatShortDate(date) + u' ' + FormatLongTime(time));
    if (!when.isValid() || !(Seconds(m_clock.Now()) < Seconds(when)))
        return U("启动时间设置不正确！！！");
    into.TaskStatus = TaskDue;
    into.TaskCaption = caption;
    into.TaskDateTime = when;
    into.TaskBatchFile = ToAnsi(path);
    return {};
}

QString TaskBook::Add(const QString& name, const QDate& date, const QTime& time, const QString& batchPath)
{
    ScheduledTask task;
    const QString warning = Check(name, date, time, batchPath, task);
    if (!warning.isEmpty())
        return warning;
    task.Id = m_nextId++;
    {
        Section section(m_list);
        m_list.Insert(0, new ScheduledTask(task));
    }
    SaveTaskList();
    return {};
}

QString TaskBook::Modify(int k, const QString& name, const QDate& date, const QTime& time, const QString& batchPath)
{
    if (k < 0 || k >= Count())
        return {};
    if (const qint8 s = At(k).TaskStatus; s == TaskStopping || s == TaskRunBatch || s == TaskRestart)
        return U(kRunningTask);
    ScheduledTask task;
    const QString warning = Check(name, date, time, batchPath, task);
    if (!warning.isEmpty())
        return warning;
    {
        Section section(m_list);
        // A modified task is a new one: the timer lets go of it if its batch is running.
        task.Id = m_nextId++;
        *static_cast<ScheduledTask*>(m_list.Get(k)) = task;
    }
    SaveTaskList();
    return {};
}

QString TaskBook::Delete(int k)
{
    if (k < 0 || k >= Count())
        return {};
    if (const qint8 s = At(k).TaskStatus; s == TaskStopping || s == TaskRunBatch || s == TaskRestart)
        return U(kRunningTask);
    {
        Section section(m_list);
        Remove(k);
    }
    SaveTaskList();
    return {};
}

void TaskBook::Tick(TaskHost& host, BatchRunner& batch)
{
    if (m_taskBusy)
        return;
    m_taskBusy = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{m_taskBusy};
    Section section(m_list);
    bool changed = false;
    for (int k = m_list.Count() - 1; k >= 0; --k) {
        if (k >= m_list.Count())
            continue;
        auto* task = static_cast<ScheduledTask*>(m_list.Get(k));
        switch (task->TaskStatus) {
        case TaskFinished:
            continue;
        case TaskDue:
            if (Seconds(m_clock.Now()) >= Seconds(task->TaskDateTime)) {
                host.Log(U("计划任务已启动..."));
                host.TaskButton(true);
                // A repeat needs a number of days: with 0 it would be due at once, forever.
                if (AutoAddTask && AutoAddDays > 0) {
                    auto* repeat =
                        new ScheduledTask{TaskDue, task->TaskCaption, task->TaskDateTime.addDays(AutoAddDays),
                                          task->TaskBatchFile, m_nextId++};
                    m_list.Insert(std::min(1, m_list.Count()), repeat);
                    SaveQuietly(host);
                    k = IndexOf(task->Id); // the walk goes on below the task, wherever it now stands
                }
                host.ShowMainWindow();
                if (host.StartStatus() != 0) {
                    host.SetTaskRun(true);
                    task->TaskStatus = TaskStopping;
                    host.BeginStop();
                } else {
                    task->TaskStatus = TaskRunBatch;
                }
                changed = true;
            }
            break;
        case TaskStopping:
            if (!host.TaskRun())
                task->TaskStatus = TaskRunBatch;
            changed = true;
            break;
        case TaskRunBatch: {
            // The interface stays live during the batch: the operator may add, change or
            // delete tasks meanwhile. The task is found again by its identity afterwards.
            const quint64 id = task->Id;
            const QByteArray command = task->TaskBatchFile;
            m_running = id;
            m_list.UnLock();
            const int result = batch.RunBatchAndWait(command);
            m_list.Lock();
            m_running = 0;
            const int now = IndexOf(id);
            if (result == kBatchCancelled) {
                // The controller is exiting: no restart; the task shows that it went wrong.
                host.Log(U("计划任务的批处理已被中止：游戏控制器正在退出，服务器不会重新启动。"));
                if (now >= 0)
                    static_cast<ScheduledTask*>(m_list.Get(now))->TaskStatus = TaskBadFile;
                host.SetTaskRun(false);
                host.TaskButton(false);
                host.RefreshTaskGrid();
                return;
            }
            host.Log(U("执行批处理任务完成..."));
            if (now < 0) {
                host.TaskButton(false); // deleted or changed meanwhile: the button comes back
                host.RefreshTaskGrid();
                return;
            }
            static_cast<ScheduledTask*>(m_list.Get(now))->TaskStatus = TaskRestart;
            host.RefreshTaskGrid();
            return; // the list may have moved: the walk goes on with the next tick
        }
        case TaskRestart:
            host.SetTaskRun(false);
            host.BeginStart();
            host.TaskButton(false);
            Remove(k);
            SaveQuietly(host);
            changed = true;
            break;
        default:
            break;
        }
        if (changed)
            host.RefreshTaskGrid();
    }
}
