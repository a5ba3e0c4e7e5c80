// The editor's commands in a real window on a virtual display: a range selected with the
// mouse, reversed by a key the user gave the command, saved, and read back by sox; the
// dialogs the commands open shown and grabbed from the screen.
//
// Runs only on a real display (its own ctest entry under Xvfb).

#include "CommandsFixture.h"

#include "support/ScreenGrab.h"
#include "support/ui/AppThemeGuard.h"

#include "services/Preferences.h"
#include "services/Session.h"
#include "ui/editor/ConvertSampleTypeDialog.h"
#include "ui/editor/GenerateDialog.h"
#include "ui/editor/Hub.h"
#include "ui/editor/MixPasteDialog.h"

#include <QTest>
#include <QVBoxLayout>

using namespace cv;

namespace {

QString shots()
{
    return test::screenshotFolder("WL_EDITOR_SHOTS", QStringLiteral("wavelark-editor-screens"));
}

using EditorWindowCommands = test::ThemedTest;

} // namespace

TEST_F(EditorWindowCommands, RangeSelectedByMouseReversedByKeySavedAndReadBySox)
{
    test::CommandsFixture f;
    f.item = f.open(f.soxFile(QStringLiteral("stereo.wav"), 44100, 2, {"1", "sine", "441", "sine", "883", "vol", "0.4"}));
    ASSERT_TRUE(f.item);
    const test::Channels original = f.decoded();

    // The window holds the commands as the shell's main window does, so their keys work in it.
    QWidget window;
    window.setWindowTitle(QStringLiteral("Editor commands"));
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new test::ProbeView(&f.hub, &window);
    layout->addWidget(view);
    window.addActions(f.actions()->actionList());
    // A key of the user's own, as the shortcut registry would put it over the default (none).
    f.action("editor.reverse")->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+R")));
    window.resize(866, 466);
    ASSERT_TRUE(test::showOnDesktop(&window)) << test::describeManaged(&window).toStdString();
    ASSERT_TRUE(test::waitForLayoutSettled(&window));
    ASSERT_EQ(view->item(), f.item);

    const int y = view->laneRect(0).center().y();
    const qint64 from = view->range().frameAtX(100);
    const qint64 to = view->range().frameAtX(300);
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(100, y));
    QTest::mouseMove(view, QPoint(200, y));
    QTest::mouseMove(view, QPoint(300, y));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(300, y));
    ASSERT_EQ(f.selected().start, from);
    ASSERT_EQ(f.selected().length, to - from);
    ASSERT_GT(to - from, 5000);

    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(f.history(), QStringList{QStringLiteral("Reverse")});

    // The selection shows over the lane: the lane's background inside it differs from outside.
    const QImage shot = test::grabSettled(&window);
    EXPECT_TRUE(shot.save(QDir(shots()).filePath(QStringLiteral("editor-commands-reversed.png"))));
    const QRect lane = view->laneRect(0);
    const QPoint inside = view->mapTo(&window, QPoint(200, lane.top() + 3));
    const QPoint outside = view->mapTo(&window, QPoint(600, lane.top() + 3));
    const QPoint further = view->mapTo(&window, QPoint(700, lane.top() + 3));
    EXPECT_NE(shot.pixel(inside), shot.pixel(outside));
    EXPECT_EQ(shot.pixel(outside), shot.pixel(further));

    // Saved without dither: the reversed samples are the file's own 16-bit values.
    f.session->preferences()->setDefaultDither(0);
    ASSERT_NE(f.session->save(f.item), 0);
    ASSERT_TRUE(test::waitUntil([&] { return !f.item->isBusy() && !f.item->isModified(); }));
    test::Channels expected = original;
    for (auto &channel : expected)
        std::reverse(channel.begin() + from, channel.begin() + to);
    EXPECT_LT(test::maxDifference(f.decoded(), expected), 1e-6);
}

TEST_F(EditorWindowCommands, DialogsShownOnScreen)
{
    test::ViewFixture f;
    ui::editor::MixPasteDialog mixPaste;
    ui::editor::GenerateDialog tones(&f.hub, ui::editor::GenerateDialog::Tones);
    ui::editor::GenerateDialog noise(&f.hub, ui::editor::GenerateDialog::Noise);
    ui::editor::ConvertSampleTypeDialog convert(44100, 2, 16, false, 1);
    for (QDialog *dialog : std::initializer_list<QDialog *>{&mixPaste, &tones, &noise, &convert}) {
        SCOPED_TRACE(dialog->objectName().toStdString());
        dialog->show();
        ASSERT_TRUE(test::waitForWindowManager(dialog)) << test::describeManaged(dialog).toStdString();
        const QImage shot = test::grabSettled(dialog);
        EXPECT_TRUE(shot.save(QDir(shots()).filePath(dialog->objectName() + QStringLiteral(".png"))));
        // Every control is on screen, inside the dialog.
        for (QWidget *w : dialog->findChildren<QWidget *>()) {
            if (w->objectName().isEmpty() || !w->isVisibleTo(dialog))
                continue;
            const QRect placed(w->mapTo(dialog, QPoint(0, 0)), w->size());
            EXPECT_TRUE(dialog->rect().contains(placed)) << w->objectName().toStdString();
        }
        dialog->hide();
    }
}
