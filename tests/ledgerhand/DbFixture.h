/*
 * Each test gets a SQLite file path inside its own temporary directory, and the helpers reach that
 * file only through SQL. Sql creates the file empty if it is absent, then runs statements on a
 * fresh Connection. Query and One open another Connection on each call, so they read whatever
 * earlier connections wrote. CurrentSchemaSql joins the create statement of every defined table
 * with ';' into one script that Sql can run.
 */
#pragma once
#include "ledgerhand/database/Connection.h"
#include "ledgerhand/database/Schema.h"
#include "tests/support/ScriptedPrompt.h"

#include <QFile>
#include <QTemporaryDir>
#include <QVariant>
#include <gtest/gtest.h>
#include <sqlite3.h>

// A database whose every table is current, as SQL.
inline QString CurrentSchemaSql()
{
    QStringList sql;
    for (const KnownTable& t : DefinedTables())
        sql.append(CreateTableSql(t.name, *t.schema));
    // The statements are joined with no trailing ';'.
    return sql.join(u';');
}

// A SQLite file in a temporary directory, made by SQL in the test.
class DbFixture : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // dir is declared before path, so it is built first and filePath sees the finished temporary
    // directory.
    QString path = dir.filePath("Lorebook.DB");
    ScriptedPrompt prompt;

    void Sql(const QString& sql)
    {
        Connection db;
        // The file is created empty first, so the first Sql call in a test opens a file that
        // exists.
        if (!QFile::exists(path)) {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
        }
        db.Open(path);
        db.Exec(sql);
    }
    // The first column of every row, as text ("NULL" for null).
    QStringList Query(const QString& sql)
    {
        Connection db;
        db.Open(path);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db.Handle(), sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
            db.Fail();
        QStringList out;
        while (sqlite3_step(st) == SQLITE_ROW) {
            // Despite the comment above, every column is kept: a row (1, NULL, 'x') becomes
            // "1|NULL|x".
            QStringList cols;
            for (int i = 0; i < sqlite3_column_count(st); ++i)
                cols.append(sqlite3_column_type(st, i) == SQLITE_NULL
                                ? QStringLiteral("NULL")
                                : QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i))));
            out.append(cols.join(u'|'));
        }
        sqlite3_finalize(st);
        return out;
    }
    QString One(const QString& sql)
    {
        const QStringList rows = Query(sql);
        // No row and an empty first value both give an empty string.
        return rows.isEmpty() ? QString() : rows.first();
    }
};
