// What every test program sets up before its first case: the sanitizers' settings for
// itself and (through the environment) for the programs it starts, and the Qt platform.
#include <cstdlib>

extern "C" const char* __lsan_default_suppressions()
{
    // Allocations that the system libraries keep for the life of the process.
    return "leak:libfontconfig\nleak:libQt6Gui\nleak:libQt6Widgets\nleak:libQt6Core\nleak:libxcb\n"
           "leak:libdbus\nleak:libX11\nleak:libglib\nleak:libicu\n";
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

void SetUpTestEnvironment()
{
    setenv("LSAN_OPTIONS", "suppressions=" TESTS_SOURCE_DIR "/lsan.supp:print_suppressions=0", 0);
    setenv("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1", 0);
    // The platform is the test program's own choice, whatever the environment says: an
    // inherited QT_QPA_PLATFORM=offscreen would make the X11 tests wait for windows that
    // never come.
    setenv("QT_QPA_PLATFORM", TEST_QPA_PLATFORM, 1);
}
