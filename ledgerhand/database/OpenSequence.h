#pragma once
// The open sequence of an editor window without the window: conversion, connection,
// schema upgrade, the items table. Errors after the conversion raise DbError; what ran
// before stays done.
#include "ledgerhand/database/Connection.h"
#include "ledgerhand/database/TableDataSet.h"
#include "platform/Prompt.h"

void OpenDatabaseFile(const QString& path, Connection& db, TableDataSet& table, Prompt& prompt);
