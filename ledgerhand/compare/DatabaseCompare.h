#pragma once
// Two game databases compared table by table, read-only: the rows only in the first, only
// in the second, and the rows whose fields differ, matched by each table's key. Both
// tables are walked once in key order side by side, so memory holds the differences, not
// the tables. Bit-flag columns are told flag by flag by name, AI records as the transform
// editor shows them.
#include "platform/Errors.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// A file that cannot be compared as it is (not a database, or in an older format).
class CompareError : public TextError {
public:
    using TextError::TextError;
};

struct FieldDifference {
    QString column;
    QString title;   // the editor's column title; empty when it has none
    QString a, b;    // the values as text ("" for an empty value)
    QStringList details; // flag by flag ("禁止交易: 否 → 是"), or the decoded AI records
};

struct RowDifference {
    QString key; // "Idx=5", "PetType=1, Level=3"
    std::vector<FieldDifference> fields;
};

struct TableComparison {
    QString table;
    QStringList keyColumns;
    bool inA = false, inB = false;
    QStringList columnsOnlyInA, columnsOnlyInB;
    QStringList onlyInA, onlyInB; // keys
    std::vector<RowDifference> changed;
    [[nodiscard]] bool Differs() const
    {
        return inA != inB || !columnsOnlyInA.isEmpty() || !columnsOnlyInB.isEmpty() || !onlyInA.isEmpty() ||
               !onlyInB.isEmpty() || !changed.empty();
    }
};

// The column(s) that identify a record of a table of the catalogue.
QStringList KeyColumns(const QString& table);

// Compares every table of the catalogue present in either file, or only Table when given.
// Raises CompareError for a file that is not a current game database.
std::vector<TableComparison> CompareDatabases(const QString& pathA, const QString& pathB,
                                              const QString& table = {});

// The readable report (a summary line per table, then the differences) and the JSON form.
QString DiffReport(const std::vector<TableComparison>& tables, bool titles);
QByteArray DiffJson(const std::vector<TableComparison>& tables);
