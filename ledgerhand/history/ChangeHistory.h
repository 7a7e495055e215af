#pragma once
// The change history of a game database, kept beside it in "<file>.history" (an SQLite
// file). The history file is attached to the game connection and temporary triggers on
// every table write each changed row into it, so a change and its record are committed in
// the same transaction (one journal over both files) or not at all. A game file in WAL mode
// is switched to a rollback journal while the history is attached: SQLite commits files in
// WAL mode one by one. Changes of one
// transaction, or of one Action spanning several, form one entry.
#include "ledgerhand/database/Connection.h"

#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

// One entry as the history lists it.
struct HistoryEntry {
    qint64 id = 0;
    QString caption;
    QString at; // UTC, "YYYY-MM-DDTHH:MM:SSZ"
    QString table;
    QString user, host, program;
    QString state; // "done", "undone", "dropped" (undone, then overtaken by a new change)
    qint64 inserted = 0, changed = 0, deleted = 0;
};

// One recorded row change; Old is empty for an insert, New for a delete.
struct HistoryRowChange {
    QString table;
    char op = 'U'; // 'I', 'U', 'D'
    qint64 rowid = 0;
    QStringList columns;
    std::vector<QVariant> oldValues, newValues;
};

// A row whose current content is not what the history expects.
struct HistoryConflict {
    QString table;
    qint64 rowid = 0;
    QString label; // the row's first fields, e.g. "Idx=5, Name=木剑"
    [[nodiscard]] QString Text() const;
};

struct HistoryOutcome {
    int entries = 0;                        // entries taken back or applied again
    std::vector<HistoryConflict> conflicts; // with Strict, nothing was changed when not empty
    QStringList tables;                     // tables changed
    qint64 lastRowid = 0;                   // a row changed last, for the editors to go to
    QString lastTable;
};

class ChangeHistory final {
public:
    static constexpr qint64 kDefaultLimit = 256LL * 1024 * 1024;

    ChangeHistory();
    ~ChangeHistory();
    ChangeHistory(const ChangeHistory&) = delete;
    ChangeHistory& operator=(const ChangeHistory&) = delete;

    static QString HistoryPath(const QString& databasePath);

    // Attaches "<file>.history" to DB (open, outside a transaction) and starts recording.
    // A missing, unreadable, foreign or damaged history file never stops the caller: the
    // bad one is renamed aside, a new one started, and the returned text says so (empty
    // when all was well). Recording stays off only when no history file can be written at
    // all (the text says that too).
    QString Attach(Connection& db, const QString& program);
    void Detach();
    [[nodiscard]] bool Recording() const;

    // Caption of the entries that start from now on ("修改" when none was set).
    void SetCaption(const QString& caption);

    // Everything written while an Action lives is one entry, even across transactions.
    class Action final {
    public:
        Action(ChangeHistory* history, const QString& caption);
        ~Action();
        Action(const Action&) = delete;
        Action& operator=(const Action&) = delete;

    private:
        ChangeHistory* m_history;
    };

    // DELETE FROM TABLE, recorded as the triggers would record it (one 'D' per row) but with
    // the rows copied into the history in one statement and the table emptied without a
    // trigger visiting each row; one transaction (or part of the caller's).
    void DeleteAll(const QString& table);

    // Everything written from now until Detach is one entry named CAPTION (a command's run).
    void HoldEntry(const QString& caption);

    // Newest first.
    std::vector<HistoryEntry> Entries(int limit = -1);
    std::vector<HistoryRowChange> Changes(qint64 entry, int limit = 10000);

    // Takes back the newest STEPS entries (or every done entry from Entry on), one
    // transaction. With conflicts and !skipConflicts nothing is changed and the conflicts
    // returned; with skipConflicts the other rows are taken back.
    HistoryOutcome Undo(int steps = 1, bool skipConflicts = false);
    HistoryOutcome UndoTo(qint64 entry, bool skipConflicts = false);
    HistoryOutcome Redo(int steps = 1, bool skipConflicts = false);
    [[nodiscard]] bool CanUndo();
    [[nodiscard]] bool CanRedo();

    // Bytes the history may hold; the oldest entries go beyond it, the newest always stays.
    void SetSizeLimit(qint64 bytes);
    [[nodiscard]] qint64 SizeLimit();
    void Prune();

    struct State;

private:
    HistoryOutcome Apply(std::vector<qint64> entries, bool undo, bool skipConflicts);
    void InstallTriggers();
    void RestoreJournal();
    void Seal();
    void CreateSchema();
    bool Check(QString& why);

    Connection* m_db = nullptr;
    std::unique_ptr<State> m_state;
};
