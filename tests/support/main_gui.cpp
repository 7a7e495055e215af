// Test entry for widget tests.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

void SetUpTestEnvironment();

int main(int argc, char** argv)
{
    SetUpTestEnvironment();
    // Listing the tests (ctest's discovery) needs no display.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    // Without an X server the X11 tests cannot run: skipped (ctest's SKIP_RETURN_CODE), not
    // failed after a time-out.
    if (std::strcmp(TEST_QPA_PLATFORM, "xcb") == 0 && (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY"))) {
        std::fprintf(stderr, "no X server (DISPLAY is not set): the X11 tests are skipped\n");
        return 77;
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
