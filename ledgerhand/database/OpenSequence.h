#pragma once
// The open sequence of an editor window without the window: conversion, connection,
// schema upgrade, the items table. Errors after the conversion raise DbError; what ran
// before stays done. With Backup, a copy of the file is written before the first change
// (BackupError, the file unchanged, when it cannot be), and the boxes say where it is.
#include "ledgerhand/database/Connection.h"
#include "ledgerhand/database/FileBackup.h"
#include "ledgerhand/database/TableDataSet.h"
#include "platform/Prompt.h"

// Returns false when the file still stores code page text (the conversion was declined or
// failed): then nothing else is changed, the connection only reads, and the caller must
// not let the file be edited, or new Unicode text would lie among the old text.
[[nodiscard]] bool OpenDatabaseFile(const QString& path, Connection& db, TableDataSet& table, Prompt& prompt,
                                    FileBackup* backup = nullptr);
