/*
 * Checks the Favorites panel against the favorites service of a real session: recording edits into
 * a named favorite, running it on another file, and renaming, reordering and deleting entries.
 * Edits reach a recording through the wave editor service, and the panel shows what the favorites
 * service holds, so the tests change one side and read the other. Dialogs are answered by a hook
 * that has to be installed before the click that opens them. The replayed audio is also compared
 * with what the console program makes of the same favorite and input.
 */
#include "AnalysisRig.h"

#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/FavoriteStep.h"
#include "services/WaveEditor.h"
#include "ui/panels/analysis/FavoritesPanel.h"
#include "ui/panels/framework/OperationBar.h"
#include "ui/panels/framework/PanelDialogs.h"

#include <QAction>
#include <QDialog>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSignalSpy>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cmath>

using namespace cv;
using cv::test::AnalysisRig;
using cv::ui::panels::FavoritesListWidget;
using cv::ui::panels::FavoritesPanel;

namespace {

// Built in the order hooks, rig, panel and destroyed in reverse, so the panel goes before the
// session it shows. The list is read afresh through its object name on each call.
struct FavoritesFixture {
    test::AnswerHooks hooks;
    AnalysisRig rig;
    FavoritesPanel panel{nullptr};

    FavoritesFixture()
    {
        panel.attach(rig.services);
        panel.widget()->resize(320, 420);
        panel.widget()->show();
    }

    template<typename T>
    T *child(const char *name)
    {
        return test::named<T>(panel.widget(), name);
    }
    FavoritesListWidget *list() { return child<FavoritesListWidget>("favoritesList"); }
    QStringList rowNames()
    {
        QStringList names;
        for (int i = 0; i < list()->topLevelItemCount(); ++i)
            names.append(list()->topLevelItem(i)->text(0));
        return names;
    }
    // Gives an empty string while the label is hidden, whatever text it still holds, so a test can
    // compare visibility and wording in one step.
    QString hint()
    {
        auto *label = child<QLabel>("favoritesHint");
        return label->isHidden() ? QString() : label->text();
    }
    void selectRow(int row) { list()->setCurrentItem(list()->topLevelItem(row)); }
    // Adds a favorite with a single gain step directly to the service, bypassing the recording,
    // and returns its id. The panel is not told: it has to follow the service by itself.
    QString addFavorite(const QString &name, double gainDb)
    {
        return rig.session->favorites()->add(name, {services::editStep("gain", QJsonObject{{"gainDb", gainDb}})});
    }
    // Answers the next text question with `text` and OK.
    void answerText(const QString &text)
    {
        // The text is captured by value because the hook runs after this function has returned.
        // The hook stays installed until another one replaces it, so it would answer later text
        // questions as well.
        ui::panels::dialogHooks().execDialog = [text](QDialog *dialog) {
            EXPECT_EQ(dialog->objectName(), QStringLiteral("textInputDialog"));
            dialog->findChild<QLineEdit *>(QStringLiteral("textInput"))->setText(text);
            return int(QDialog::Accepted);
        };
    }
    // Drops the current row at `point` of the list's viewport, as the end of a drag does.
    void dropAt(const QPoint &point) { list()->dropCurrentAt(point); }
};

} // namespace

// Records on a mono file at 48 kHz and replays on a stereo one at 44.1 kHz, which shows that a
// favorite holds the edits and not the format or length of the file it was recorded on.
TEST(FavoritesPanel, RecordsAFavoriteAndReplaysItOnAnotherFileAsTheConsoleDoes)
{
    FavoritesFixture f;
    auto *record = f.child<QToolButton>("favoritesRecord");
    EXPECT_EQ(f.hint(), QStringLiteral("Open an audio file to run or record a favorite."));
    EXPECT_FALSE(record->isEnabled());

    const QString take = f.rig.path(QStringLiteral("take.wav"));
    const QString other = f.rig.path(QStringLiteral("other.wav"));
    test::soxMake(take, 48000, 1, {"synth", "1", "sine", "220"});
    test::soxMake(other, 44100, 2, {"synth", "1.5", "pinknoise", "brownnoise", "vol", "0.7"});
    services::WaveItem *first = f.rig.openWave(take);
    EXPECT_EQ(f.hint(), QStringLiteral("No favorites yet. Record one: press Record, apply effects, then stop."));
    EXPECT_FALSE(f.child<QToolButton>("favoritesRun")->isEnabled());

    // The same button starts and stops: this click begins the recording, and the next one ends it
    // and asks for a name.
    QTest::mouseClick(record, Qt::LeftButton);
    ASSERT_TRUE(f.rig.session->favorites()->isRecording());
    auto *steps = f.child<QListWidget>("favoritesRecordedSteps");
    EXPECT_FALSE(f.child<QWidget>("favoritesRecording")->isHidden());
    // While nothing is recorded the list holds one placeholder row, so a count of 1 does not mean
    // one step. The first recorded edit replaces it.
    ASSERT_EQ(steps->count(), 1);
    EXPECT_EQ(steps->item(0)->text(), QStringLiteral("Nothing yet - apply effects or edits to record them."));
    // Longer than the list of a side column is wide, the line wraps at its spaces rather than
    // running past the list's edge: every word in view, on as many lines as it takes.
    {
        f.panel.widget()->resize(250, 420);
        // The new width reaches the list with the layout, possibly after resize() has returned, so
        // the measuring waits for it.
        ASSERT_TRUE(QTest::qWaitFor([steps] { return steps->viewport()->width() < 250; }, 2000));
        const QString text = steps->item(0)->text();
        const int room = steps->viewport()->width();
        // Guards the check below: if the text fitted on one line, the wrapping test would pass
        // without showing anything.
        ASSERT_GT(steps->fontMetrics().horizontalAdvance(text), room) << "the line fits on one: nothing to wrap";
        // The space Qt's item delegates leave beside the text: the focus frame margin plus one
        // pixel, on both sides. A margin of 2 gives 6 pixels in total.
        const int margin = 2 * (steps->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, steps) + 1);
        // Measures again on each poll. The text is laid out in the cell's width with 10000 pixels
        // of height, so only the width limits it. The result must be no wider than the cell, which
        // a single overlong word would break, and no taller, which fails if the row kept the
        // height of one line.
        const auto wrapped = [&] {
            const QRect cell = steps->visualItemRect(steps->item(0));
            const QRect lines = steps->fontMetrics().boundingRect(QRect(0, 0, cell.width() - margin, 10000),
                                                                  Qt::TextWordWrap, text);
            return cell.left() >= 0 && cell.right() < room && lines.width() <= cell.width() - margin
                   && lines.height() <= cell.height();
        };
        EXPECT_TRUE(QTest::qWaitFor(wrapped, 2000)) << steps->visualItemRect(steps->item(0)).width() << "x"
                                                     << steps->visualItemRect(steps->item(0)).height() << " in " << room;
        EXPECT_FALSE(steps->horizontalScrollBar()->isVisible());
        f.panel.widget()->resize(320, 420);
    }
    ASSERT_TRUE(f.rig.session->waveEditor()->gain(first, -6.0).ok);
    ASSERT_TRUE(f.rig.session->waveEditor()->reverse(first).ok);
    ASSERT_EQ(steps->count(), 2);
    EXPECT_EQ(steps->item(0)->text(), QStringLiteral("1. Gain -6.0 dB"));
    EXPECT_EQ(steps->item(1)->text(), QStringLiteral("2. Reverse"));

    // Saved under the proposed name when the name is left empty.
    f.answerText(QString());
    QTest::mouseClick(record, Qt::LeftButton);
    EXPECT_FALSE(f.rig.session->favorites()->isRecording());
    EXPECT_TRUE(f.child<QWidget>("favoritesRecording")->isHidden());
    EXPECT_EQ(f.rowNames(), QStringList({"Favorite 1"}));
    EXPECT_EQ(f.panel.selectedKey(), f.rig.session->favorites()->favorites().first().id);
    EXPECT_EQ(f.list()->topLevelItem(0)->text(1), QStringLiteral("Gain -6.0 dB, Reverse"));

    services::WaveItem *second = f.rig.openWave(other);
    f.selectRow(0);
    QTest::mouseClick(f.child<QToolButton>("favoritesRun"), Qt::LeftButton);
    auto *bar = f.panel.widget()->findChild<ui::panels::OperationBar *>();
    // The operation has an id as soon as the click returns, and 0 means that none is running.
    // Without this check the wait below could end before anything had started.
    EXPECT_NE(bar->operationId(), 0);
    ASSERT_TRUE(test::waitFor([&] { return bar->operationId() == 0 && !second->isBusy(); }));
    EXPECT_EQ(AnalysisRig::undoTexts(second).size(), 2);
    EXPECT_TRUE(f.rig.messages.isEmpty()) << f.rig.messages.join('\n').toStdString();

    // The console runs the same favorites file on the same input.
    const QString out = f.rig.path(QStringLiteral("console.wav"));
    int exitCode = -1;
    // The console is given the settings directory from the environment, where it finds the
    // favorite just saved. 32-bit float output avoids rounding to integer samples, which would
    // exceed the tolerance used below.
    test::runConsole({"apply", other, out, "--favorite", "Favorite 1", "--bits", "32", "--float"},
                     qEnvironmentVariable("WAVELARK_SETTINGS_DIR"), &exitCode);
    ASSERT_EQ(exitCode, 0);
    const std::vector<float> console = test::soxSamples(out);
    // 1.5 s at 44.1 kHz is 66150 frames. The console's samples are interleaved, so frame 10 of the
    // second channel is at index 21. Both sizes are asserted before the loop because it indexes
    // without checking.
    ASSERT_EQ(console.size(), size_t(2 * 66150));
    for (int channel = 0; channel < 2; ++channel) {
        const std::vector<float> ours = f.rig.samples(second, channel);
        ASSERT_EQ(ours.size(), size_t(66150));
        // The same edits in the same order: equal up to the rounding of a float product.
        double largest = 0.0;
        for (size_t i = 0; i < ours.size(); ++i)
            largest = std::max(largest, double(std::fabs(ours[i] - console[2 * i + size_t(channel)])));
        EXPECT_LT(largest, 1e-6) << "channel " << channel;
    }
}

// Keeps one list of three favorites through all its steps, so each expected order builds on the
// one before. The signal for changed run actions must come with each add and with the delete, but
// not with a rename, a move or a drop: its count goes from 3 to 4 over the whole test.
TEST(FavoritesPanel, RenamesReordersAndDeletesThroughTheServiceAndKeepsTheRunActions)
{
    FavoritesFixture f;
    // Set up before the first favorite is added, so that the three additions are counted.
    QSignalSpy actionsChanged(&f.panel, &FavoritesPanel::favoriteActionsChanged);
    const QString a = f.addFavorite(QStringLiteral("Lift"), 3.0);
    const QString b = f.addFavorite(QStringLiteral("Drop"), -3.0);
    const QString c = f.addFavorite(QStringLiteral("Cut"), -12.0);
    EXPECT_EQ(actionsChanged.count(), 3);
    EXPECT_EQ(f.rowNames(), QStringList({"Lift", "Drop", "Cut"}));

    // The shell's Favorites menu: record, stop, a separator, then the run menu of one action per favorite.
    QStringList placed;
    // An entry without an action is a separator and is noted as a dash.
    for (const ui::PanelMenuEntry &entry : f.panel.menuEntries())
        if (entry.menu == QStringLiteral("Favorites"))
            placed.append(entry.action ? entry.action->objectName() : QStringLiteral("-"));
    EXPECT_EQ(placed, QStringList({"panels.favorites.record", "panels.favorites.stop", "-", "panels.favorites.run"}));
    QMenu *runMenu = f.panel.findChild<QAction *>(QStringLiteral("panels.favorites.run"))->menu();
    ASSERT_NE(runMenu, nullptr);
    QStringList runIds;
    for (QAction *action : runMenu->actions())
        runIds.append(action->objectName());
    // The object names are built from the favorite's id and not from its name, which lets an
    // action stay the same one through a rename.
    EXPECT_EQ(runIds, QStringList({"favorites.run." + a, "favorites.run." + b, "favorites.run." + c}));
    EXPECT_EQ(FavoritesPanel::runActionsFor(f.rig.session.get()), runMenu->actions());
    for (QAction *action : runMenu->actions())
        EXPECT_FALSE(action->isEnabled());

    // Rename: the action keeps its place and only changes its text.
    f.selectRow(0);
    f.answerText(QStringLiteral("Lift More"));
    QTest::mouseClick(f.child<QToolButton>("favoritesRename"), Qt::LeftButton);
    EXPECT_EQ(f.rowNames(), QStringList({"Lift More", "Drop", "Cut"}));
    EXPECT_EQ(runMenu->actions().first()->text(), QStringLiteral("Lift More"));
    EXPECT_EQ(actionsChanged.count(), 3);

    // Up and Down keep the moved favorite selected.
    f.selectRow(2);
    // The last row cannot move down. After two moves up the same favorite is first and the other
    // button is disabled instead.
    EXPECT_FALSE(f.child<QToolButton>("favoritesMoveDown")->isEnabled());
    QTest::mouseClick(f.child<QToolButton>("favoritesMoveUp"), Qt::LeftButton);
    EXPECT_EQ(f.rowNames(), QStringList({"Lift More", "Cut", "Drop"}));
    EXPECT_EQ(f.panel.selectedKey(), c);
    QTest::mouseClick(f.child<QToolButton>("favoritesMoveUp"), Qt::LeftButton);
    EXPECT_EQ(f.rowNames(), QStringList({"Cut", "Lift More", "Drop"}));
    EXPECT_FALSE(f.child<QToolButton>("favoritesMoveUp")->isEnabled());
    EXPECT_EQ(f.rig.session->favorites()->favorites().first().id, c);

    // Drops: on the lower half of the row below moves one down; on its own upper half
    // nothing; below the last row to the end.
    struct Case {
        // One drop: the row dragged, the row it lands on and which half of that row is hit. An
        // `onto` of -1 means below the last row, and `lowerHalf` is then ignored.
        int from;
        int onto;
        bool lowerHalf;
        QStringList expected;
    };
    // The cases run on the order the previous one left. From Cut, Lift More, Drop the first moves
    // Cut down one place, the second drops Cut on itself and changes nothing, and the third sends
    // Lift More to the end.
    const Case cases[] = {
        {0, 1, true, {"Lift More", "Cut", "Drop"}},
        {1, 1, false, {"Lift More", "Cut", "Drop"}},
        {0, -1, false, {"Cut", "Drop", "Lift More"}},
    };
    // Within this loop `c` is the case; after it, the name refers to the id of "Cut" again, as
    // used with runFavorite() below.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.join(QLatin1Char(',')).toStdString());
        f.selectRow(c.from);
        FavoritesListWidget *list = f.list();
        QPoint point;
        if (c.onto < 0) {
            const QRect last = list->visualItemRect(list->topLevelItem(list->topLevelItemCount() - 1));
            point = QPoint(last.center().x(), last.bottom() + 20);
        } else {
            const QRect row = list->visualItemRect(list->topLevelItem(c.onto));
            // Two pixels inside the row's edge, so the point lies clearly in the intended half and
            // still on the row.
            point = QPoint(row.center().x(), c.lowerHalf ? row.bottom() - 2 : row.top() + 2);
        }
        f.dropAt(point);
        EXPECT_EQ(f.rowNames(), c.expected);
    }

    // Delete asks first; the run action goes with the favorite.
    f.selectRow(1);
    ui::panels::dialogHooks().execDialog = [](QDialog *dialog) {
        EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("messageText"))->text(),
                  QStringLiteral("Delete the favorite \"Drop\"?"));
        return test::pressButton(dialog, QStringLiteral("messageButton0"));
    };
    QTest::mouseClick(f.child<QToolButton>("favoritesDelete"), Qt::LeftButton);
    EXPECT_EQ(f.rowNames(), QStringList({"Cut", "Lift More"}));
    EXPECT_EQ(actionsChanged.count(), 4);
    // The action itself must be gone from the panel, not merely taken out of the menu.
    EXPECT_EQ(f.panel.findChild<QAction *>("favorites.run." + b), nullptr);
    EXPECT_EQ(runMenu->actions().size(), 2);

    // With a file open the run actions work; a busy file runs nothing, not even on a double click.
    const QString take = f.rig.path(QStringLiteral("take.wav"));
    test::soxMake(take, 48000, 1, {"synth", "0.5", "sine", "220"});
    services::WaveItem *item = f.rig.openWave(take);
    EXPECT_TRUE(runMenu->actions().first()->isEnabled());
    // Busy is set by hand to stand for a running operation. The menu action, the double click and
    // the direct call must all be refused, and the undo list read afterwards shows that none of
    // them edited the file.
    item->setBusy(true);
    EXPECT_FALSE(runMenu->actions().first()->isEnabled());
    FavoritesListWidget *list = f.list();
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                       list->visualItemRect(list->topLevelItem(0)).center());
    EXPECT_FALSE(f.panel.runFavorite(c));
    item->setBusy(false);
    EXPECT_TRUE(AnalysisRig::undoTexts(item).isEmpty());
    runMenu->actions().first()->trigger();
    // Right after the trigger the item might not be busy yet, so the wait also asks for the undo
    // entry. One entry is expected because the favorite has a single gain step.
    ASSERT_TRUE(test::waitFor([item] { return !item->isBusy() && AnalysisRig::undoTexts(item).size() == 1; }));
}
