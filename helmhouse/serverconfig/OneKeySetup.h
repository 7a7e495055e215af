#pragma once
// The one-key save without its page: the checks in order with their warnings, the
// confirmation, the port plan, the settings file and the server files. The page and
// helmhouse-cli setup both run it.
#include "helmhouse/serverconfig/ServerConfigWriters.h"
#include "platform/Prompt.h"

// What the page's entries hold.
struct OneKeyEntries {
    QString GameName, GameDir, LorebookDir, PassrollDir, ChronbookDir, ExtIP, ExtIP2, TaskBarName;
    bool MultiIP = false, Cloud = false;
    int BasePort = 0, PortId = 0, GameGates = 1;
};

// The entries as the page shows them for these settings.
OneKeyEntries EntriesFromSettings(const ControllerSettings& s);

// The port plan for a shift (BaseProt + SubServerProt) and a game gate count.
void ApplyPortPlan(ControllerSettings& s, int shift, int gameGates);

enum class OneKeyOutcome { Warning, Declined, Saved };
struct OneKeyResult {
    OneKeyOutcome outcome = OneKeyOutcome::Warning;
    const char* focus = nullptr; // the control a warning puts the focus on
};

// programDir is the server tree Helmhouse runs in (ends with "/"); relative entries are
// joined to it. An entry holding a control character (a line break would start a new key or
// section in every server file) is refused with a warning naming the field, before anything
// is written. Warnings and the completion note go through prompt; refresh (the page's
// ShowOneKeySetup) runs after the files are written and before the note. A failed write
// raises FileWriteError after what was written before it stays written.
OneKeyResult SaveOneKeySetup(const OneKeyEntries& entries, ControllerSettings& settings, IniFile& configFile,
                             const QString& programDir, Prompt& prompt, const std::function<void()>& refresh = {},
                             const AddressLookup& lookup = LocalHostAddress);
