#include "helmhouse/shell/ControllerWindow.h"
#include "tests/helmhouse/ServerTree.h"
#include "tests/helmhouse/ServiceHarness.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/TempDir.h"

#include <QCheckBox>
#include <QTest>
#include <gtest/gtest.h>

TEST(Embedding, StandInWindowIsEmbeddedAndGivenBack)
{
    const StandinTree tree("ReadyDelay=300\r\nLogLines=0\r\n",
                           "ShowHideForm=1\r\n[Keyhall]\r\nGetStart=0\r\n[Realmcore]\r\nGetStart=0\r\n"
                           "[Tallyhost]\r\nGetStart=0\r\n[Keyport]\r\nCount=0\r\n[Pickport]\r\nCount=0\r\n"
                           "[Playport]\r\nCount=0\r\n[Vaulthost]\r\nMainFormX=40\r\nMainFormY=30\r\n");
    const QString& root = tree.root;
    ScriptedPrompt prompt;
    ControllerWindow window(TestServices(prompt, root));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.Supervision().BeginStart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Supervision().Phase() == ControllerPhase::Running; }, 30000));
    const quint32 handle = window.Supervision().Server(Vaulthost).MainFormHandle;
    ASSERT_NE(handle, 0u);
    QWidget* container = window.Windows().Container(handle);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->parentWidget()->objectName(), "consoleArea");
    EXPECT_EQ(container->pos(), QPoint(40, 30));
    auto* sw = window.findChild<QPushButton*>("VaulthostSwitchButton");
    EXPECT_TRUE(sw->isChecked());
    sw->click(); // off: back to the desktop
    EXPECT_EQ(window.Windows().Container(handle), nullptr);
    QTest::qWait(200);
    // Minimised instead of embedded when the embedding mode is off; the window lives on.
    window.findChild<QCheckBox*>("embedWindows")->click();
    sw->click();
    EXPECT_EQ(window.Windows().Container(handle), nullptr);
    EXPECT_TRUE(window.Windows().Embed(handle)); // still a real window: it can be taken in again
    EXPECT_TRUE(window.Windows().Release(handle));
    QTest::qWait(200);
    // The server and its window live on; it still answers a stop request.
    ASSERT_TRUE(SendCopyData(handle, MakeWParam(2000, 0), 0, MakePayload(""), 3000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ReadAll(root + "/Vaulthost/standin-journal.txt").contains("exit on stop"); }, 5000));
}
