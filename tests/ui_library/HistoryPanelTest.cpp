// The History panel over a real services Session: the rows a history shows, how undone
// steps look, undo, redo, jumps by a click and clearing after the question, for an audio
// file and for a multitrack session.
#include "LibraryFixture.h"

#include "model/Session.h"
#include "model/WaveDocument.h"
#include "services/SessionItem.h"
#include "services/WaveEditor.h"
#include "services/WaveItem.h"
#include "ui/kit/Theme.h"
#include "ui/panels/library/HistoryPanel.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace cv;
using ui::panels::HistoryPanel;

namespace {

// Finds the panel's child widgets once, by object name, so the tests read and press what a user
// would. The pointers are borrowed from the panel, so a view must not be used after its panel is
// gone.
struct HistoryView {
    QListWidget *list;
    QLabel *hint;
    QToolButton *undo;
    QToolButton *redo;
    QToolButton *clear;

    explicit HistoryView(HistoryPanel &panel)
        : list(panel.widget()->findChild<QListWidget *>(QStringLiteral("historyList")))
        , hint(panel.widget()->findChild<QLabel *>(QStringLiteral("historyHint")))
        , undo(panel.widget()->findChild<QToolButton *>(QStringLiteral("historyUndo")))
        , redo(panel.widget()->findChild<QToolButton *>(QStringLiteral("historyRedo")))
        , clear(panel.widget()->findChild<QToolButton *>(QStringLiteral("historyClear")))
    {
        // findChild gives null when no child has both that type and that name, so a renamed widget
        // shows up here first. An EXPECT is used because the ASSERT macros return from the
        // function and cannot stand in a constructor.
        EXPECT_TRUE(list && hint && undo && redo && clear);
    }

    // Reads the texts in list order. Row i stands for history index i, which is what lets a click
    // on row 3 be checked against historyIndex() 3.
    QStringList rows() const
    {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i)
            texts.append(list->item(i)->text());
        return texts;
    }

    // Clicks a row as a user does; the jump waits for the next turn of the event loop.
    void click(int row) const
    {
        // Item views take mouse input on their viewport, and visualItemRect gives viewport
        // coordinates, so the two belong together. The row must exist.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    }

    // Each row's look: "current", "done" or "undone", checked against the theme's colours.
    QStringList looks() const
    {
        QStringList result;
        for (int i = 0; i < list->count(); ++i) {
            const QListWidgetItem *row = list->item(i);
            const QColor color = row->foreground().color();
            const bool undone = row->data(HistoryPanel::UndoneRole).toBool();
            // Font, colour and UndoneRole must all agree, otherwise the row reads "?". A bold row
            // that still carries the undone flag, for instance, matches no branch and fails the
            // comparison in the test.
            if (row->font().bold() && color == ui::Theme::color(ui::Theme::textBright) && !undone)
                result.append(QStringLiteral("current"));
            else if (row->font().italic() && color == ui::Theme::color(ui::Theme::textDisabled) && undone)
                result.append(QStringLiteral("undone"));
            else if (!row->font().bold() && !row->font().italic() && color == ui::Theme::color(ui::Theme::text) && !undone)
                result.append(QStringLiteral("done"));
            else
                result.append(QStringLiteral("?"));
        }
        return result;
    }

    // Packs the three enabled states into fixed places: "U-C" means undo and clear are on and redo
    // is off.
    QString buttons() const
    {
        QString state;
        state += undo->isEnabled() ? u'U' : u'-';
        state += redo->isEnabled() ? u'R' : u'-';
        state += clear->isEnabled() ? u'C' : u'-';
        return state;
    }
};

// The button the user presses in the clear question: 0 clears, 1 cancels, -1 closes.
std::function<int(QDialog *)> pressInQuestion(int button)
{
    // The button is captured by value because the handler runs after this function has returned.
    // Adding one turns 0 into 1, 1 into 2 and -1 into 0, which is QDialog::Rejected, the result of
    // a closed dialog.
    return [button](QDialog *dialog) {
        EXPECT_EQ(dialog->objectName(), QStringLiteral("messageDialog"));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Clear History"));
        EXPECT_EQ(dialog->findChild<QPushButton *>(QStringLiteral("messageButton0"))->text(), QStringLiteral("Clear History"));
        EXPECT_EQ(dialog->findChild<QPushButton *>(QStringLiteral("messageButton1"))->text(), QStringLiteral("Cancel"));
        return button + 1;
    };
}

using HistoryPanelTest = test::PanelTest;

} // namespace

TEST_F(HistoryPanelTest, AFileListsItsStepsUndoesJumpsAndClearsOnlyWhenAnswered)
{
    // Locals are destroyed in reverse order, so the parent outlives the panel that was given it.
    QObject parent;
    HistoryPanel panel(&parent);
    showAttached(panel, 300, 400);
    HistoryView view(panel);
    // With no item open the hint stands in for the list. isHidden looks at the widget's own hidden
    // state, so the result does not depend on whether its parents are on screen.
    EXPECT_FALSE(view.hint->isHidden());
    EXPECT_TRUE(view.list->isHidden());
    EXPECT_EQ(view.buttons(), QStringLiteral("---"));

    services::WaveItem *item = openWave(makeWave(QStringLiteral("take.wav"), 1.0, 48000));
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(view.hint->isHidden());
    EXPECT_FALSE(view.list->isHidden());
    EXPECT_EQ(view.rows(), QStringList{QStringLiteral("Open")});
    // A lone "Open" row is the starting state: there is nothing to undo, redo or clear.
    EXPECT_EQ(view.buttons(), QStringLiteral("---"));

    model::WaveDocument *doc = item->document();
    ASSERT_TRUE(session.waveEditor()->invert(item).ok);
    // The edit has to be finished before the marker is added, since the expected rows put Invert
    // at index 1 and the marker at index 2.
    waitIdle();
    // The marker and the tags are set on the document itself, so the rows can only be right if the
    // panel follows the model's changes.
    doc->addMarker(model::Marker{0, 4800, 0, QStringLiteral("Hit"), model::MarkerType::Cue, {}});
    model::Metadata tags;
    tags.title = QStringLiteral("Take");
    ASSERT_TRUE(doc->setMetadata(tags));
    const QStringList steps{QStringLiteral("Open"), QStringLiteral("Invert"), QStringLiteral("Add Marker"),
                            QStringLiteral("Edit Metadata")};
    EXPECT_EQ(view.rows(), steps);
    EXPECT_EQ(view.looks(), (QStringList{"done", "done", "done", "current"}));
    EXPECT_EQ(view.buttons(), QStringLiteral("U-C"));

    QTest::mouseClick(view.undo, Qt::LeftButton);
    QTest::mouseClick(view.undo, Qt::LeftButton);
    // Two undos go from index 3 to 1. The undone steps stay listed for redo, and the marker, added
    // at index 2, is gone from the data.
    EXPECT_EQ(doc->historyIndex(), 1);
    EXPECT_EQ(view.rows(), steps);
    EXPECT_EQ(view.looks(), (QStringList{"done", "current", "undone", "undone"}));
    EXPECT_EQ(view.buttons(), QStringLiteral("URC"));
    EXPECT_TRUE(doc->data()->markers.isEmpty());

    // A click on a row jumps there once the click has been handled; on the current row nothing happens.
    view.click(3);
    EXPECT_EQ(doc->historyIndex(), 1);
    QCoreApplication::processEvents();
    // One jump covers two steps, from 1 to 3, and brings back both the marker and the title.
    EXPECT_EQ(doc->historyIndex(), 3);
    EXPECT_EQ(doc->data()->metadata.title, QStringLiteral("Take"));
    EXPECT_EQ(view.looks(), (QStringList{"done", "done", "done", "current"}));
    view.click(3);
    QCoreApplication::processEvents();
    EXPECT_EQ(doc->historyIndex(), 3);
    // Still four entries: jumping moves the index and records no step of its own.
    EXPECT_EQ(doc->historyTexts().size(), 4);
    QTest::mouseClick(view.redo, Qt::LeftButton);
    EXPECT_EQ(doc->historyIndex(), 3);

    // A theme switch recolours the rows, the history untouched.
    ui::Theme::apply(qApp, !ui::Theme::isLight());
    // looks() asks the theme for its colours at each call, so a row left in the old theme's
    // colours would read "?".
    EXPECT_EQ(view.looks(), (QStringList{"done", "done", "done", "current"}));
    // The theme belongs to the whole application, so it is switched back for whatever runs next.
    ui::Theme::apply(qApp, !ui::Theme::isLight());

    // While an operation runs, nothing acts on the history.
    item->setBusy(true);
    EXPECT_FALSE(view.list->isEnabled());
    EXPECT_EQ(view.buttons(), QStringLiteral("---"));
    // The disabled buttons would swallow clicks, so the panel's methods are called directly to
    // check that they refuse by themselves.
    panel.undo();
    panel.jumpTo(0);
    panel.clearHistory();
    EXPECT_EQ(doc->historyIndex(), 3);
    item->setBusy(false);
    EXPECT_TRUE(view.list->isEnabled());

    // Clearing asks, naming the file; cancelled or closed, the history stays.
    for (const int answer : {1, -1}) {
        modal.onDialog = pressInQuestion(answer);
        QTest::mouseClick(view.clear, Qt::LeftButton);
        EXPECT_EQ(doc->historyTexts(), steps);
    }
    modal.onDialog = pressInQuestion(0);
    QTest::mouseClick(view.clear, Qt::LeftButton);
    // Two refusals and one consent make three questions. A fourth would mean that clearHistory had
    // asked while the item was busy.
    EXPECT_EQ(modal.messages.size(), 3);
    EXPECT_EQ(modal.messages.last(), QStringLiteral("Clear the history of \"take.wav\"? The file stays as it is now; "
                                                    "the steps can no longer be undone."));
    EXPECT_EQ(doc->historyTexts().size(), 1);
    EXPECT_EQ(view.rows().size(), 1);
    EXPECT_EQ(view.buttons(), QStringLiteral("---"));
    // Clearing drops the steps but keeps their result: one entry remains, with the title and the
    // marker still in place.
    EXPECT_EQ(doc->data()->metadata.title, QStringLiteral("Take"));
    EXPECT_EQ(doc->data()->markers.size(), 1);
}

TEST_F(HistoryPanelTest, ASessionHistoryWorksTheSameWayAndFollowsTheActiveItem)
{
    QObject parent;
    HistoryPanel panel(&parent);
    showAttached(panel, 300, 400);
    HistoryView view(panel);

    services::SessionItem *item = newSession(QStringLiteral("Mix"));
    ASSERT_NE(item, nullptr);
    model::Session *mix = item->session();
    // A new session's first step may have an empty text, in which case the panel is expected to
    // show "Open Session" for it.
    const QString opening = mix->historyTexts().first().isEmpty() ? QStringLiteral("Open Session") : mix->historyTexts().first();
    EXPECT_EQ(view.rows(), QStringList{opening});
    ASSERT_TRUE(mix->setName(QStringLiteral("Final Mix")));
    ASSERT_NE(mix->addTrack(model::TrackKind::Bus, core::fromChannelCount(2)), 0u);
    EXPECT_EQ(view.rows(), (QStringList{opening, QStringLiteral("Rename Session"), QStringLiteral("Add Track")}));

    QTest::mouseClick(view.undo, Qt::LeftButton);
    EXPECT_EQ(mix->historyIndex(), 1);
    EXPECT_EQ(view.looks(), (QStringList{"done", "current", "undone"}));
    view.click(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(mix->historyIndex(), 0);
    // Index 0 lies before the rename, so the old name is back.
    EXPECT_EQ(mix->data()->settings.name, QStringLiteral("Mix"));
    QTest::mouseClick(view.redo, Qt::LeftButton);
    // Redo stops at index 1: the rename is in force and Add Track stays undone. The checks after
    // the switch of items build on this state.
    EXPECT_EQ(mix->historyIndex(), 1);

    // Another item's history replaces the rows; closing the active item empties the panel.
    services::WaveItem *wave = openWave(makeWave(QStringLiteral("other.wav"), 0.5, 44100, 1));
    ASSERT_NE(wave, nullptr);
    // The newly opened file becomes the active item, so its single row takes the place of the
    // session's three.
    EXPECT_EQ(view.rows(), QStringList{QStringLiteral("Open")});
    session.setActiveItem(item);
    EXPECT_EQ(view.rows().size(), 3);
    // The position survives the switch, because it is kept by the session and not by the panel.
    EXPECT_EQ(view.looks(), (QStringList{"done", "current", "undone"}));

    modal.onDialog = pressInQuestion(0);
    QTest::mouseClick(view.clear, Qt::LeftButton);
    // The question says "Mix" although the session's own name is "Final Mix" by now, so the rename
    // did not alter the name asked about.
    EXPECT_EQ(modal.messages, QStringList{QStringLiteral("Clear the history of \"Mix\"? The file stays as it is now; "
                                                         "the steps can no longer be undone.")});
    // Clearing at index 1 of three entries removes the undone Add Track as well as the earlier
    // steps, and the name reached by the rename stays.
    EXPECT_EQ(mix->historyTexts().size(), 1);
    EXPECT_EQ(mix->data()->settings.name, QStringLiteral("Final Mix"));
    EXPECT_EQ(view.buttons(), QStringLiteral("---"));

    // The callback answers Discard, so the changed session closes without being saved. The hint
    // returns only once both items are closed.
    session.close(item, [](services::OpenItem *, bool) { return services::CloseAnswer::Discard; });
    session.close(wave, [](services::OpenItem *, bool) { return services::CloseAnswer::Discard; });
    EXPECT_FALSE(view.hint->isHidden());
    EXPECT_TRUE(view.list->isHidden());
}

// A session opened from its file starts its list with what was opened, as a file's does.
TEST_F(HistoryPanelTest, AnOpenedSessionStartsItsListWithOpenSession)
{
    QObject parent;
    HistoryPanel panel(&parent);
    showAttached(panel, 300, 400);
    HistoryView view(panel);

    services::SessionItem *made = newSession(QStringLiteral("Mix"));
    ASSERT_NE(made, nullptr);
    const QString file = path(QStringLiteral("Mix.cvaudio"));
    ASSERT_TRUE(session.saveSessionAs(made, file).ok);
    // The first item is closed before the file is opened, so the rows checked below come from a
    // session read back from disk.
    session.close(made, [](services::OpenItem *, bool) { return services::CloseAnswer::Discard; });

    services::OpenItem *opened = nullptr;
    ASSERT_TRUE(session.open(file, &opened).ok);
    waitIdle();
    // open hands back the general item type. The cast gives null for anything but a session, which
    // the assertion catches before the item is used.
    auto *item = qobject_cast<services::SessionItem *>(opened);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(view.rows(), QStringList{QStringLiteral("Open Session")});
    ASSERT_NE(item->session()->addTrack(model::TrackKind::Bus, core::fromChannelCount(2)), 0u);
    // New steps are added after the opening row, which keeps its text.
    EXPECT_EQ(view.rows(), (QStringList{QStringLiteral("Open Session"), QStringLiteral("Add Track")}));
}
