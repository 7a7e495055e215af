#pragma once
// Carrying rows of one table from a database to another: the rows of TO with the given keys
// are made equal to FROM's (updated in place, or inserted), in one transaction after the
// backup copy of TO. Everything that can be checked (formats, table, keys, the keys' parts, a key held twice)
// is checked before the backup, so a refused run writes nothing. A failure leaves TO as it
// was.
#include <QString>
#include <QStringList>

struct CopyOutcome {
    int updated = 0, inserted = 0, deleted = 0;
    QString backup;                                 // the copy of TO written first; empty when none was wanted
    QStringList notFound;                           // given keys that FROM lacks (and, with deleteMissing, TO too)
    QStringList columnsOnlyInFrom, columnsOnlyInTo; // not copied, left as they are
    QString historyNote;                            // said when TO's change history had to be started anew
};

struct CopyRequest {
    QString table;
    QStringList keys;           // key values; a composite key's parts joined by ':'
    bool all = false;           // every row of FROM instead of keys
    bool deleteMissing = false; // also remove TO's rows (of those keys, or all) that FROM lacks
    bool backup = true;
    bool history = true; // the copy is one entry of TO's change history
};

// Raises TextError (DbError, BackupError, CompareError) with TO unchanged; CompareError
// also when none of the given keys was found.
CopyOutcome CopyRows(const QString& from, const QString& to, const CopyRequest& request);
