#pragma once
// The writers of the seven server programs' configuration files. Each sets a fixed list of
// keys in its program's INI file (everything else in it stays), replaces its address-table
// text files whole, and creates the data directories the program expects. A write error
// raises FileWriteError and ends the generation where it happens.
#include "helmhouse/settings/ControllerSettings.h"

#include <QString>
#include <functional>

// The machine's own IPv4 address: the first that the host name resolves to and that is not
// a loopback address (Debian and Ubuntu map the host name to 127.0.1.1), else the first
// non-loopback address of an interface that is up; "0.0.0.0" when there is none. Which one
// was taken is said on standard error (the controller's journal).
QString LocalHostAddress();
// The choice itself: Resolved in the resolver's order, Interfaces in the system's order;
// How says where the address came from.
QString ChooseHostAddress(const QStringList& resolved, const QStringList& interfaces, QString* how = nullptr);

using AddressLookup = std::function<QString()>;

// The public-address column of an address-table line: the machine's own address in cloud
// mode (looked up anew for every line), else the line's external address.
QString PublicAddress(const ControllerSettings& s, int line, const AddressLookup& lookup);

// The address tables, without line ends.
QStringList DatabaseAddressTable(const ControllerSettings& s, const AddressLookup& lookup);
QStringList LoginAddressTable(const ControllerSettings& s, const AddressLookup& lookup);

void WriteVaulthostConfig(const ControllerSettings& s, const AddressLookup& lookup);
void WriteKeyhostConfig(const ControllerSettings& s, const AddressLookup& lookup);
void WriteTallyhostConfig(const ControllerSettings& s);
void WriteRealmhostConfig(const ControllerSettings& s);
void WriteKeyportConfig(const ControllerSettings& s);
void WritePickportConfig(const ControllerSettings& s);
void WritePlayportConfig(const ControllerSettings& s);

// The seven writers in their fixed order.
void WriteAllServerConfigs(const ControllerSettings& s, const AddressLookup& lookup = LocalHostAddress);
