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
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableWidget>
#include <QToolButton>

#include <initializer_list>

namespace cv::test {

namespace {

struct NewMarker {
    qint64 start;
    qint64 length;
    const char *name;
};

// The markers put into the open file as the model takes them, and the Markers panel shown
// with a row for each: its table, or null when a step failed.
QTableWidget *showMarkers(ui::MainWindow &window, services::WaveItem &item, std::initializer_list<NewMarker> markers)
{
    for (const NewMarker &added : markers) {
        model::Marker marker;
        marker.start = added.start;
        marker.length = added.length;
        marker.name = QLatin1String(added.name);
        if (item.document()->addMarker(marker) == 0)
            return nullptr;
    }
    window.showPanel(QStringLiteral("markers"));
    auto *table = window.findChild<QTableWidget *>(QStringLiteral("markersTable"));
    const bool shown = table && QTest::qWaitFor([&] { return table->isVisible() && table->rowCount() == int(markers.size()); }, 3000);
    return shown ? table : nullptr;
}

} // namespace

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
    makeWindow();
    services::WaveItem *item = showAndOpen(makeWave(QStringLiteral("Tone.wav"), 2.0));
    ASSERT_NE(item, nullptr);
    QTableWidget *table = showMarkers(*window, *item, {{12000, 0, "Cue"}, {60000, 24000, "Verse"}});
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

namespace cv::test {

// The Markers table as any table: a double click edits the cell (and still selects a range
// marker's range), typing on a cell starts editing it, and while it takes typing no window
// command fires from a plain key ("0" shows the Multitrack view) or an editing key (Ctrl+A
// selects the whole file).
TEST_F(ShellTest, TypingInTheMarkersTableFiresNoCommandOfTheWindow)
{
    makeWindow();
    services::WaveItem *item = showAndOpen(makeWave(QStringLiteral("Tone.wav"), 2.0));
    ASSERT_NE(item, nullptr);
    QTableWidget *table = showMarkers(*window, *item, {{12000, 0, "Cue"}, {60000, 24000, "Verse"}});
    ASSERT_NE(table, nullptr);
    QAction *multitrack = window->findAction(QStringLiteral("app.viewMultitrack"));
    QAction *selectAll = window->findAction(QStringLiteral("editor.selectAll"));
    ASSERT_TRUE(multitrack && selectAll);
    QSignalSpy viewSwitched(multitrack, &QAction::triggered);
    QSignalSpy fileSelected(selectAll, &QAction::triggered);
    const auto editor = [table]() -> QLineEdit * {
        auto *edit = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        return edit && table->isAncestorOf(edit) ? edit : nullptr;
    };
    const auto cellCentre = [table](int row, int column) { return table->visualItemRect(table->item(row, column)).center(); };

    // A double click on Verse's Start selects its range and edits nothing; F2 edits the cell,
    // where Ctrl+A selects the cell's text, "0:01.000" and Return move the start to 1 s (48000)
    // and keep the end.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cellCentre(1, 1));
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cellCentre(1, 1));
    EXPECT_EQ(item->selection()->state().range, (model::FrameRange{60000, 24000}));
    EXPECT_EQ(editor(), nullptr);
    // Typed on the table itself, a time is the table's: no command of the window's hears it.
    QTest::keyClicks(table, QStringLiteral("0:01.000"));
    table->setCurrentCell(1, 1);
    QTest::keyClick(table, Qt::Key_F2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor() != nullptr; }, 2000)) << "F2 edits no cell";
    QLineEdit *start = editor();
    QTest::keyClick(start, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(start->selectedText(), start->text());
    QTest::keyClicks(start, QStringLiteral("0:01.000"));
    EXPECT_EQ(start->text(), QStringLiteral("0:01.000"));
    QTest::keyClick(start, Qt::Key_Return);
    // The delegate commits at the next turn of the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return item->document()->data()->markers.at(1).start == 48000; }, 2000));
    const model::Marker verse = item->document()->data()->markers.at(1);
    EXPECT_EQ(verse.start + verse.length, 84000);

    // Ctrl+A on the table selects every row.
    table->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([table] { return table->hasFocus(); }, 2000));
    QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 2);

    EXPECT_EQ(viewSwitched.count(), 0) << "a key typed into the table showed the Multitrack view";
    EXPECT_EQ(fileSelected.count(), 0) << "Ctrl+A in the table selected the whole file";
    EXPECT_FALSE(multitrack->isChecked());
}

// A click on a selected cell edits it once the double-click time has passed, unless the user
// has gone on meanwhile: the row deleted by the panel's button and the caret put in the
// waveform, the next M there adds a marker and no editor opens in the table to take the keys.
TEST_F(ShellTest, AClickEditOnlyOpensWhereTheUserStillIs)
{
    makeWindow();
    services::WaveItem *item = showAndOpen(makeWave(QStringLiteral("Tone.wav"), 2.0));
    ASSERT_NE(item, nullptr);
    QTableWidget *table = showMarkers(*window, *item, {{12000, 0, "At 12000"}, {36000, 0, "At 36000"}, {60000, 0, "At 60000"}});
    auto *remove = window->findChild<QToolButton *>(QStringLiteral("markersDelete"));
    auto *view = window->findChild<ui::editor::WaveView *>(QStringLiteral("editor.waveView"));
    ASSERT_TRUE(table && remove && view);
    const auto editor = [table]() -> QLineEdit * {
        auto *edit = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        return edit && table->isAncestorOf(edit) ? edit : nullptr;
    };
    const auto clickSelected = [table](int row) {
        table->setFocus();
        table->selectRow(row);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(row, 0)).center());
    };
    const int late = 3 * QApplication::doubleClickInterval();

    // Left alone, the click edits the name it was on.
    clickSelected(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor() != nullptr; }, 3000)) << "a click on a selected cell edits nothing";
    EXPECT_EQ(editor()->text(), QStringLiteral("At 36000"));
    QTest::keyClick(editor(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor() == nullptr; }, 3000));

    // The row deleted before the double-click time is up: nothing is edited, in the table or
    // in the waveform, where M then adds a marker.
    clickSelected(1);
    QTest::mouseClick(remove, Qt::LeftButton);
    ASSERT_EQ(item->document()->data()->markers.size(), 2);
    view->setFocus();
    EXPECT_FALSE(QTest::qWaitFor([&] { return editor() != nullptr; }, late)) << "an editor opened in the table";
    EXPECT_TRUE(view->hasFocus());
    QTest::keyClick(view, Qt::Key_M);
    EXPECT_EQ(item->document()->data()->markers.size(), 3) << "M added no marker";

    // The keys gone to the waveform with the row still there: no edit either.
    clickSelected(0);
    view->setFocus();
    EXPECT_FALSE(QTest::qWaitFor([&] { return editor() != nullptr; }, late)) << "an editor opened in the table";
    EXPECT_TRUE(view->hasFocus());
}

} // namespace cv::test
