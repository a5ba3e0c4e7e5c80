// Keys and clicks in the panels as the editor meets them: keys typed into a text field stay
// with the field, and a marker picked in its list takes the play position along.
#include "ShellFixture.h"
#include "TestPanels.h"

#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/Session.h"
#include "services/WaveItem.h"
#include "ui/editor/WaveView.h"

#include <QAction>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableWidget>

#include <tuple>

namespace cv::test {

TEST_F(ShellTest, SpaceAndEscapeInTheSelectionFieldsStayWithTheField)
{
    panelSources = testPanelSources(); // the editor's own panels, stand-ins for the others
    const QString wave = makeWave(QStringLiteral("Tone.wav"), 1.0);
    makeWindow();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_TRUE(window->openFiles({wave}));
    QTest::qWait(30);
    QAction *play = window->findAction(QStringLiteral("editor.transport.playStop"));
    ASSERT_NE(play, nullptr);
    ASSERT_EQ(play->shortcut(), QKeySequence(Qt::Key_Space));
    QSignalSpy played(play, &QAction::triggered);
    auto *field = window->findChild<QLineEdit *>(QStringLiteral("editor.selection.start"));
    auto *view = window->findChild<QWidget *>(QStringLiteral("editor.waveView"));
    ASSERT_TRUE(field && view && field->isVisible() && view->isVisible());
    const QString shown = field->text();
    ASSERT_FALSE(shown.isEmpty());

    // Space is typed like any other character; Escape drops what was typed and gives the keys
    // back to the waveform, where Space plays again.
    field->setFocus();
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClicks(field, QStringLiteral("1"));
    QTest::keyClick(field, Qt::Key_Space);
    EXPECT_EQ(field->text(), shown + QStringLiteral("1 "));
    EXPECT_EQ(played.count(), 0);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(field->text(), shown);
    EXPECT_TRUE(view->hasFocus());
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_EQ(played.count(), 1);
}

TEST_F(ShellTest, ClickingAMarkersRowMovesTheCaretAndThePlayhead)
{
    const QString wave = makeWave(QStringLiteral("Tone.wav"), 2.0);
    makeWindow();
    window->show();
    ASSERT_TRUE(window->openFiles({wave}));
    services::WaveItem *item = window->session()->activeWaveItem();
    ASSERT_NE(item, nullptr);
    for (const auto &[start, length, name] : {std::tuple{12000, 0, "Cue"}, std::tuple{60000, 24000, "Verse"}})
        {
        model::Marker marker;
        marker.start = start;
        marker.length = length;
        marker.name = QLatin1String(name);
        ASSERT_NE(item->document()->addMarker(marker), 0u);
    }
    window->showPanel(QStringLiteral("markers"));
    QTest::qWait(30);
    auto *table = window->findChild<QTableWidget *>(QStringLiteral("markersTable"));
    auto *view = window->findChild<ui::editor::WaveView *>(QStringLiteral("editor.waveView"));
    ASSERT_TRUE(table && view);
    ASSERT_EQ(table->rowCount(), 2);
    struct Case {
        int row;
        qint64 frame;
    };
    for (const Case &c : {Case{1, 60000}, Case{0, 12000}}) {
        SCOPED_TRACE(c.row);
        const QRect cell = table->visualItemRect(table->item(c.row, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        EXPECT_EQ(item->selection()->state().range, (model::FrameRange{c.frame, 0}));
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->playheadFrame() == c.frame; }, 2000)) << view->playheadFrame();
    }
}

} // namespace cv::test
