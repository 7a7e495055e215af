#pragma once
// The application object of Ledgerhand: an error that escapes any handler is shown as the
// default error box instead of ending the program.
#include "platform/GuardedApplication.h"

class LedgerApplication final : public GuardedApplication {
public:
    LedgerApplication(int& argc, char** argv, Prompt& prompt)
        : GuardedApplication(argc, argv, &prompt, QStringLiteral("Ledgerhand"))
    {
    }
};
