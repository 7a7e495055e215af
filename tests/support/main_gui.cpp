// Test entry for widget tests.
#include <QApplication>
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
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
