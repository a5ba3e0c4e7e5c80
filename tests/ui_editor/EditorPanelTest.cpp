// The editor module's panels as the shell receives them: the panel "editor" around the
// waveform view, attaching the module's hub, and a view never placed anywhere going with it.

#include "EditorFixture.h"

#include "ui/editor/EditorPanel.h"
#include "ui/editor/Hub.h"
#include "ui/editor/WaveView.h"

#include <QPointer>

using namespace cv;

TEST(EditorPanel, TheEditorPanelHoldsTheWaveViewAndAttachesTheHub)
{
    test::EditorFixture f;
    QObject owner;
    const QList<ui::IPanel *> panels = ui::editor::createPanels(&owner);
    ASSERT_FALSE(panels.isEmpty());
    ui::IPanel *editor = panels.front();
    EXPECT_EQ(editor->id(), QStringLiteral("editor"));
    EXPECT_EQ(editor->title(), QStringLiteral("Editor"));
    EXPECT_EQ(editor->dockArea(), 4);
    EXPECT_EQ(editor->object()->objectName(), QStringLiteral("editor.panel.editor"));
    EXPECT_EQ(editor->object()->parent(), &owner);
    EXPECT_TRUE(editor->menuEntries().isEmpty());
    auto *view = qobject_cast<ui::editor::WaveView *>(editor->widget());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->objectName(), QStringLiteral("editor.waveView"));
    ui::editor::Hub *hub = view->hub();
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(hub->parent(), &owner);
    EXPECT_EQ(hub->view(), view);

    // Attaching binds the view to the active file.
    EXPECT_FALSE(hub->isAttached());
    services::WaveItem *item = f.open(f.soxFile(QStringLiteral("a.wav"), 48000, 1, {"0.1", "sine", "440"}));
    editor->attach(f.services());
    EXPECT_TRUE(hub->isAttached());
    EXPECT_EQ(view->item(), item);

    // Never placed in a window, the view goes with its panel.
    QPointer<QWidget> guard(view);
    delete editor->object();
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(hub->view(), nullptr);
}
