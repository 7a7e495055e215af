#pragma once
#include <QByteArray>
#include <QString>

#include "helmhouse/shell/ControllerWindow.h"

class ScriptedPrompt;

// Lays out the seven servers as stand-ins below Root, with Config.ini in Root pointing at it.
// Behaviour is the [Standin] text every stand-in gets; Config the further lines of Config.ini.
void MakeServerTree(const QString& root, const QByteArray& behaviour, const QByteArray& config = {});

// The real window's services with a scripted prompt, working in Directory.
HelmhouseServices TestServices(ScriptedPrompt& prompt, const QString& directory);
