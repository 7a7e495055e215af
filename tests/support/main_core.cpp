// Test entry for tests that need a QCoreApplication (event loops, sockets, processes).
#include <QCoreApplication>
#include <gtest/gtest.h>

void SetUpTestEnvironment();

int main(int argc, char** argv)
{
    SetUpTestEnvironment();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
