// The Markers panel over a real services Session: adding, editing in place, merging and
// deleting markers of a file and of a session, each one undo step of the model; locating a
// marker by a click; and a read-only session, whose markers are shown but never changed.
#include "LibraryFixture.h"

#include "model/Session.h"
#include "model/SessionSelection.h"
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/kit/PropertyBus.h"
#include "ui/panels/library/MarkersPanel.h"
#include "ui/panels/library/PropertiesPanel.h"

#include "support/ui/ColumnsAcross.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

using namespace cv;
using ui::panels::MarkersPanel;

namespace {

struct MarkersView {
    MarkersPanel &panel;
    QTableWidget *table;
    QLabel *hint;

    explicit MarkersView(MarkersPanel &p)
        : panel(p)
        , table(p.widget()->findChild<QTableWidget *>(QStringLiteral("markersTable")))
        , hint(p.widget()->findChild<QLabel *>(QStringLiteral("markersHint")))
    {
        EXPECT_TRUE(table && hint);
    }

    QAction *action(const char *name) const
    {
        return panel.findChild<QAction *>(QStringLiteral("panels.markers.") + QLatin1String(name));
    }
    void press(const char *buttonName) const
    {
        auto *button = panel.widget()->findChild<QToolButton *>(QLatin1String(buttonName));
        ASSERT_NE(button, nullptr) << buttonName;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Which of add cue, add range, delete, merge, export ranges, export CSV and import are enabled.
    QString actions() const
    {
        QString state;
        for (const char *name : {"addCue", "addRange", "delete", "merge", "exportRanges", "exportCsv", "import"})
            state += action(name)->isEnabled() ? u'+' : u'-';
        return state;
    }
    QStringList row(int r) const
    {
        QStringList cells;
        for (int c = 0; c < table->columnCount(); ++c)
            cells.append(table->item(r, c) ? table->item(r, c)->text() : QStringLiteral("<none>"));
        return cells;
    }
    QList<int> selectedRows() const
    {
        QList<int> rows;
        for (int r = 0; r < table->rowCount(); ++r)
            if (table->item(r, 0)->isSelected())
                rows.append(r);
        return rows;
    }
    void selectRows(const QList<int> &rows) const
    {
        table->clearSelection();
        for (int r : rows)
            table->selectionModel()->select(table->model()->index(r, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Types into a cell as a user does: F2 opens its editor, Return commits it.
    void type(int r, int column, const QString &text) const
    {
        table->setCurrentCell(r, column);
        QTest::keyClick(table, Qt::Key_F2);
        auto *editor = table->viewport()->findChild<QLineEdit *>();
        ASSERT_NE(editor, nullptr) << "no editor opened on " << r << "," << column;
        editor->selectAll();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        settle();
    }
    // Closed editors go at the next turn of the event loop; the next edit must not find them.
    static void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

using MarkersPanelTest = test::PanelTest;

} // namespace

TEST_F(MarkersPanelTest, AFileMarkersAreAddedEditedMergedAndDeletedEachAsOneUndoStep)
{
    QObject parent;
    MarkersPanel panel(&parent);
    ui::bus::timeFormat.set(&uiState, 1); // samples: the cells read as frame numbers
    showAttached(panel, 700, 400);
    MarkersView view(panel);
    EXPECT_EQ(view.hint->text(), QStringLiteral("Open a file or a session to see its markers."));
    EXPECT_EQ(view.actions(), QStringLiteral("-------"));

    services::WaveItem *item = openWave(makeWave(QStringLiteral("take.wav"), 2.0, 48000));
    ASSERT_NE(item, nullptr);
    model::WaveDocument *doc = item->document();
    EXPECT_EQ(view.hint->text(),
              QStringLiteral("No markers yet. Add a cue marker at the cursor or a range marker from the selection."));
    EXPECT_TRUE(view.table->isHidden());
    EXPECT_EQ(view.actions(), QStringLiteral("+-----+"));

    item->selection()->setRange({24000, 0});
    view.press("markersAddCue");
    item->selection()->setRange({48000, 24000});
    EXPECT_EQ(view.actions(), QStringLiteral("+++--++"));
    view.press("markersAddRange");
    EXPECT_FALSE(view.table->isHidden());
    EXPECT_EQ(view.row(0), (QStringList{"Marker 01", "24000", "24000", "0", "Cue", ""}));
    EXPECT_EQ(view.row(1), (QStringList{"Marker 02", "48000", "72000", "24000", "Cue", ""}));
    EXPECT_EQ(view.selectedRows(), QList<int>{1}); // the new marker
    EXPECT_EQ(view.table->item(0, 0)->toolTip(), QStringLiteral("Cue marker"));
    EXPECT_EQ(view.table->item(1, 0)->toolTip(), QStringLiteral("Range marker"));
    EXPECT_EQ(doc->historyTexts().mid(1), (QStringList{"Add Marker", "Add Marker"}));

    // Each accepted edit is one step with its own text; a refused or unreadable one none,
    // and the cell shows the stored value again.
    struct Case {
        int row;
        int column;
        const char *text;
        QStringList shown; // the row afterwards, after the model re-sorted
        int shownRow;
        const char *undoText; // null: no step
        const char *notice;   // null: none
    } cases[] = {
        {0, 0, "Intro", {"Intro", "24000", "24000", "0", "Cue", ""}, 0, "Rename Marker", nullptr},
        {1, 1, "60000", {"Marker 02", "60000", "72000", "12000", "Cue", ""}, 1, "Move Marker", nullptr},
        {1, 2, "50000", {"Marker 02", "60000", "72000", "12000", "Cue", ""}, 1, nullptr,
         "A marker cannot end before it starts."},
        {1, 2, "80000", {"Marker 02", "60000", "80000", "20000", "Cue", ""}, 1, "Resize Marker", nullptr},
        // At or after its end, the whole range moves, cut at the end of the file.
        {1, 1, "90000", {"Marker 02", "90000", "96000", "6000", "Cue", ""}, 1, "Move Marker", nullptr},
        {1, 3, "-5", {"Marker 02", "90000", "96000", "6000", "Cue", ""}, 1, nullptr, nullptr},
        {1, 3, "0", {"Marker 02", "90000", "90000", "0", "Cue", ""}, 1, "Resize Marker", nullptr},
        {0, 3, "500000", {"Intro", "24000", "96000", "72000", "Cue", ""}, 0, "Resize Marker", nullptr},
        {0, 1, "soon", {"Intro", "24000", "96000", "72000", "Cue", ""}, 0, nullptr, nullptr},
        {0, 5, "  first take  ", {"Intro", "24000", "96000", "72000", "Cue", "first take"}, 0,
         "Edit Marker Description", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in column " + std::to_string(c.column));
        const QStringList before = doc->historyTexts();
        notices.clear();
        view.type(c.row, c.column, QString::fromLatin1(c.text));
        EXPECT_EQ(view.row(c.shownRow), c.shown);
        EXPECT_EQ(doc->historyTexts(), c.undoText ? before + QStringList{QString::fromLatin1(c.undoText)} : before);
        EXPECT_EQ(notices, c.notice ? QStringList{QString::fromLatin1(c.notice)} : QStringList());
    }

    // The type is chosen in its own editor; a typed name is taken in any case, a part of one is not.
    view.table->setCurrentCell(0, MarkersPanel::TypeColumn);
    QTest::keyClick(view.table, Qt::Key_F2);
    auto *types = view.table->viewport()->findChild<QComboBox *>(QStringLiteral("markersTypeEditor"));
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(types->currentText(), QStringLiteral("Cue"));
    types->setCurrentIndex(2);
    QTest::keyClick(types, Qt::Key_Return);
    MarkersView::settle();
    EXPECT_EQ(doc->data()->markers.at(0).type, model::MarkerType::CdTrack);
    EXPECT_EQ(doc->historyTexts().last(), QStringLiteral("Change Marker Type"));
    view.table->item(0, MarkersPanel::TypeColumn)->setText(QStringLiteral("subclip"));
    EXPECT_EQ(doc->data()->markers.at(0).type, model::MarkerType::Subclip);
    const int steps = int(doc->historyTexts().size());
    view.table->item(0, MarkersPanel::TypeColumn)->setText(QStringLiteral("Sub"));
    EXPECT_EQ(view.row(0).at(MarkersPanel::TypeColumn), QStringLiteral("Subclip"));
    EXPECT_EQ(doc->historyTexts().size(), steps);

    // A click puts the cursor on a marker, a double click selects its range without editing.
    const QRect intro = view.table->visualItemRect(view.table->item(0, MarkersPanel::StartColumn));
    QTest::mouseClick(view.table->viewport(), Qt::LeftButton, {}, intro.center());
    EXPECT_EQ(item->selection()->state().range, (model::FrameRange{24000, 0}));
    QTest::mouseDClick(view.table->viewport(), Qt::LeftButton, {}, intro.center());
    EXPECT_EQ(item->selection()->state().range, (model::FrameRange{24000, 72000}));
    EXPECT_EQ(view.table->viewport()->findChild<QLineEdit *>(), nullptr);

    // A new marker takes the first free "Marker %1" from the count of markers plus one.
    view.type(1, MarkersPanel::NameColumn, QStringLiteral("Marker 03"));
    // Merging a cue at 90000 with a range 12000..36000 gives 12000..90000 under the name of
    // the first marker of the list among them.
    item->selection()->setRange({12000, 24000});
    view.press("markersAddRange");
    ASSERT_EQ(doc->data()->markers.size(), 3);
    EXPECT_EQ(view.row(0).mid(0, 3), (QStringList{"Marker 04", "12000", "36000"}));
    view.selectRows({0, 2});
    EXPECT_EQ(view.actions(), QStringLiteral("+++++++"));
    view.press("markersMerge");
    ASSERT_EQ(doc->data()->markers.size(), 2);
    EXPECT_EQ(view.row(0).mid(0, 4), (QStringList{"Marker 04", "12000", "90000", "78000"}));
    EXPECT_EQ(doc->historyTexts().last(), QStringLiteral("Merge Markers"));
    EXPECT_EQ(view.selectedRows(), QList<int>{0});

    // Delete in the table removes the selected markers, as one step.
    view.selectRows({0, 1});
    QTest::keyClick(view.table, Qt::Key_Delete);
    EXPECT_TRUE(doc->data()->markers.isEmpty());
    EXPECT_EQ(doc->historyTexts().last(), QStringLiteral("Delete Markers"));
    EXPECT_TRUE(view.table->isHidden());
    ASSERT_TRUE(doc->undo());
    EXPECT_EQ(doc->data()->markers.size(), 2);
    ASSERT_TRUE(doc->undo());
    EXPECT_EQ(doc->data()->markers.size(), 3);

    // While an operation runs, cells are not editable and nothing changes the list.
    item->setBusy(true);
    EXPECT_FALSE(view.table->item(0, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(view.actions(), QStringLiteral("-----+-"));
    item->setBusy(false);
    EXPECT_TRUE(view.table->item(0, 0)->flags() & Qt::ItemIsEditable);
}

// In a narrow column the times read whole ("0:01.…" and "0:01.5…" were cut while Duration and
// an empty Description kept their room): the name and type give way down to their texts, an
// empty Description then goes out of view to be scrolled to ("Marke…" and "Subc…" stood beside
// its 95 empty pixels), then the name, type and a Description with text give way down to
// their titles, and where even that does not fit the list scrolls sideways, its edge between
// two columns rather than in one. A Description with text keeps its title in view.
TEST_F(MarkersPanelTest, TheColumnsFitANarrowColumnTimesWholeFirst)
{
    QObject parent;
    MarkersPanel panel(&parent);
    showAttached(panel, 320, 400);
    MarkersView view(panel);
    services::WaveItem *item = openWave(makeWave(QStringLiteral("take.wav"), 2.0, 48000));
    ASSERT_NE(item, nullptr);
    item->selection()->setRange({48000, 24000});
    view.press("markersAddRange");
    ASSERT_EQ(view.table->rowCount(), 1);
    view.table->item(0, MarkersPanel::TypeColumn)->setText(QStringLiteral("Subclip"));
    ASSERT_EQ(view.row(0), (QStringList{"Marker 01", "0:01.000", "0:01.500", "0:00.500", "Subclip", ""}));

    QTableWidget *table = view.table;
    const QHeaderView *header = table->horizontalHeader();
    const int last = header->count() - 1;
    const int margin = 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1);
    // What a column needs for its title and its text, from the font.
    const auto textWidth = [&](int column) {
        return std::max(header->sectionSizeHint(column),
                        table->fontMetrics().horizontalAdvance(table->item(0, column)->text()) + margin);
    };
    const QList<int> times{MarkersPanel::StartColumn, MarkersPanel::EndColumn, MarkersPanel::DurationColumn};
    int titles = 0;
    int titlesAndTimes = 0;
    int texts = 0;
    for (int column = 0; column < header->count(); ++column) {
        titles += header->sectionSizeHint(column);
        titlesAndTimes += times.contains(column) ? textWidth(column) : header->sectionSizeHint(column);
        texts += column == last ? 0 : textWidth(column);
    }
    ASSERT_GT(titlesAndTimes, titles) << "the times are no wider than their titles: nothing to keep whole";
    ASSERT_GT(texts, titlesAndTimes - header->sectionSizeHint(last)) << "the texts are no wider than the titles";
    enum class Last { TitleInView, OutOfView, Either };
    const struct {
        const char *what;
        const char *description;
        int room;
        bool scrolls;
        bool textsWhole; // the name and the type too
        Last last;
    } cases[] = {
        {"every text and the empty Description's title", "", texts + header->sectionSizeHint(last) + 4, false, true, Last::TitleInView},
        {"every text, the empty Description out of view", "", texts + 4, true, true, Last::OutOfView},
        {"the titles alone", "", titles, true, false, Last::Either},
        {"less than a name and a time", "", header->sectionSizeHint(0) + 20, true, false, Last::Either},
        {"the titles and the whole times, a Description with text", "Intro", titlesAndTimes + 4, false, false, Last::TitleInView},
    };
    QWidget *content = panel.widget();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (table->item(0, last)->text() != QLatin1String(c.description))
            view.type(0, last, QLatin1String(c.description));
        content->resize(c.room + content->width() - table->viewport()->width(), content->height());
        const auto fitted = [&] {
            const int edge = table->viewport()->width();
            // The panel's buttons may hold it wider than a list that narrow.
            if ((edge != c.room && !(c.scrolls && edge > c.room)) || table->horizontalScrollBar()->isVisible() != c.scrolls)
                return false;
            return test::columnCutAtEdge(table, header) < 0 && (c.scrolls || header->length() == edge);
        };
        EXPECT_TRUE(QTest::qWaitFor(fitted, 5000)) << "a list " << table->viewport()->width() << " wide, its columns "
                                                     << header->length() << ", scrolling "
                                                     << table->horizontalScrollBar()->isVisible();
        for (int column = 0; column < last; ++column)
            if (times.contains(column) || c.textsWhole) {
                EXPECT_GE(header->sectionSize(column), textWidth(column)) << table->item(0, column)->text().toStdString();
            }
        if (c.last == Last::TitleInView) {
            EXPECT_GE(header->sectionSize(last), header->sectionSizeHint(last)) << "the last title is cut";
            EXPECT_LE(header->sectionViewportPosition(last) + header->sectionSize(last), table->viewport()->width());
        } else if (c.last == Last::OutOfView) {
            EXPECT_GE(header->sectionViewportPosition(last), table->viewport()->width()) << "the empty Description stands in view";
        }
    }
}

TEST_F(MarkersPanelTest, SessionMarkersFollowTheSessionsSelectionAndHistory)
{
    QObject parent;
    MarkersPanel panel(&parent);
    ui::bus::timeFormat.set(&uiState, 1);
    showAttached(panel, 700, 400);
    MarkersView view(panel);

    services::SessionItem *item = newSession(QStringLiteral("Mix"));
    ASSERT_NE(item, nullptr);
    model::Session *mix = item->session();
    item->selection()->setTimeRange({96000, 0});
    view.press("markersAddCue");
    item->selection()->setTimeRange({480000, 96000});
    view.press("markersAddRange");
    EXPECT_EQ(view.row(1), (QStringList{"Marker 02", "480000", "576000", "96000", "Cue", ""}));
    // A session has no end: a duration far beyond its clips is kept.
    view.type(1, MarkersPanel::DurationColumn, QStringLiteral("48000000"));
    EXPECT_EQ(view.row(1).at(MarkersPanel::EndColumn), QStringLiteral("48480000"));
    view.type(0, MarkersPanel::NameColumn, QStringLiteral("Downbeat"));
    view.selectRows({0, 1});
    view.press("markersMerge");
    ASSERT_EQ(mix->data()->markers.size(), 1);
    EXPECT_EQ(mix->data()->markers.at(0).name, QStringLiteral("Downbeat"));
    EXPECT_EQ(mix->data()->markers.at(0).start, 96000);
    EXPECT_EQ(mix->data()->markers.at(0).length, 48480000 - 96000);
    view.selectRows({0});
    view.press("markersDelete");
    EXPECT_TRUE(mix->data()->markers.isEmpty());
    EXPECT_EQ(mix->historyTexts().mid(1), (QStringList{"Add Marker", "Add Marker", "Resize Marker", "Rename Marker",
                                                       "Merge Markers", "Delete Markers"}));
    // A click on a row sets the session's time range.
    ASSERT_TRUE(mix->undo());
    QTest::mouseClick(view.table->viewport(), Qt::LeftButton, {},
                      view.table->visualItemRect(view.table->item(0, MarkersPanel::EndColumn)).center());
    EXPECT_EQ(item->selection()->timeRange(), (model::FrameRange{96000, 0}));
}

TEST_F(MarkersPanelTest, AReadOnlySessionIsShownAndChangedByNoPanel)
{
    // A session written by a newer version opens read-only.
    const QString file = path(QStringLiteral("newer.cvaudio"));
    {
        services::SessionItem *item = newSession(QStringLiteral("Newer"));
        ASSERT_NE(item->session()->addMarker(model::Marker{0, 4800, 0, QStringLiteral("Cue"), model::MarkerType::Cue, {}}),
                  0u);
        ASSERT_NE(item->session()->addMarker(model::Marker{0, 9600, 480, QStringLiteral("Bit"), model::MarkerType::Cue, {}}),
                  0u);
        ASSERT_TRUE(session.saveSessionAs(item, file).ok);
        session.close(item);
        QFile text(file);
        ASSERT_TRUE(text.open(QIODevice::ReadOnly));
        QByteArray json = text.readAll();
        text.close();
        ASSERT_TRUE(json.contains("\"version\": 1"));
        json.replace("\"version\": 1", "\"version\": 2");
        ASSERT_TRUE(text.open(QIODevice::WriteOnly | QIODevice::Truncate));
        text.write(json);
    }
    services::OpenItem *opened = nullptr;
    ASSERT_TRUE(session.open(file, &opened).ok);
    auto *item = qobject_cast<services::SessionItem *>(opened);
    ASSERT_TRUE(item && item->isReadOnly());
    item->selection()->setTimeRange({0, 4800});

    QObject parent;
    MarkersPanel panel(&parent);
    panel.attach(services());
    panel.widget()->show();
    MarkersView view(panel);
    ASSERT_EQ(view.table->rowCount(), 2);
    view.selectRows({0, 1});
    // Only the list's export stays: nothing else could change it.
    EXPECT_EQ(view.actions(), QStringLiteral("-----+-"));
    for (int column = 0; column < MarkersPanel::ColumnCount; ++column)
        EXPECT_FALSE(view.table->item(0, column)->flags() & Qt::ItemIsEditable);

    // Called all the same (a key, a script), the commands change nothing and claim nothing.
    panel.addCue();
    panel.addRange();
    panel.mergeSelected();
    panel.deleteSelected();
    panel.importMarkers();
    QTest::keyClick(view.table, Qt::Key_Delete);
    EXPECT_EQ(item->session()->data()->markers.size(), 2);
    EXPECT_EQ(item->session()->historyTexts().size(), 1);
    EXPECT_TRUE(notices.isEmpty()) << notices.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(modal.fileAsks.isEmpty());

    // Its properties are shown, none of them editable.
    ui::panels::PropertiesPanel properties(&parent);
    properties.attach(services());
    QWidget *root = properties.widget();
    EXPECT_EQ(root->findChild<QLineEdit *>(QStringLiteral("propSessionName"))->text(), QStringLiteral("Newer"));
    for (const char *control : {"propSessionName", "propTempo", "propBeatsPerBar", "propBeatUnit"})
        EXPECT_FALSE(root->findChild<QWidget *>(QLatin1String(control))->isEnabled()) << control;
    EXPECT_TRUE(root->findChild<QPlainTextEdit *>(QStringLiteral("propNotes"))->isReadOnly());
}
