// The time display and the selection and view fields: times shown and typed in each format
// (worked out by hand), typing that moves the play position, the selection and the visible
// range, refusals that change nothing, and the multitrack session's fields.

#include "PanelsFixture.h"

#include "model/Session.h"
#include "model/SessionData.h"
#include "model/SessionSelection.h"
#include "model/WaveSelection.h"
#include "services/SessionItem.h"
#include "ui/editor/SelectionViewWidget.h"
#include "ui/editor/TimeWidget.h"
#include "RecordingView.h"
#include "support/ui/TextRoom.h"
#include "ui/editor/ViewCommands.h"
#include "ui/kit/Theme.h"
#include "ui/panels/framework/PanelDialogs.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>

using namespace cv;
using Fixture = test::PanelsFixture;

namespace {

enum SelectionFormat { decimal = 0, samples = 1, smpte25 = 3, smpte2997 = 4 };

const char *const fieldNames[] = {"editor.selection.start", "editor.selection.end", "editor.selection.duration",
                                  "editor.view.start",      "editor.view.end",      "editor.view.duration"};

QStringList fieldTexts(QWidget *panel)
{
    QStringList texts;
    for (const char *name : fieldNames)
        texts.append(Fixture::child<QLineEdit>(panel, name)->text());
    return texts;
}

// Answers the next menu with the action of that object name, and forgets the hook after.
struct MenuAnswer {
    explicit MenuAnswer(const QString &id)
    {
        ui::panels::dialogHooks().chooseMenuAction = [this, id](QMenu *menu) {
            QAction *chosen = nullptr;
            for (QAction *action : menu->actions()) {
                offered.append(action->objectName());
                if (action->objectName() == id)
                    chosen = action;
            }
            return chosen;
        };
    }
    ~MenuAnswer() { ui::panels::dialogHooks().chooseMenuAction = nullptr; }
    QStringList offered;
};

} // namespace

// A file of 3601 s at 8000 Hz, so that positions past an hour exist; one frame of 25 fps is
// 320 samples and one of 29.97 fps 8008/30 samples.
TEST(EditorTimeWidget, ShowsAndReadsThePositionInEachFormat)
{
    Fixture f;
    services::WaveItem *item = f.openSox(QStringLiteral("hour.wav"), 1, {"3601", "sine", "100"}, 8000);
    ASSERT_TRUE(item);
    f.makeView(866, 400);
    auto *widget = f.make<ui::editor::TimeWidget>(300);
    auto *display = Fixture::child<QLabel>(widget, "editor.timeDisplay");
    auto *edit = Fixture::child<QLineEdit>(widget, "editor.timeEdit");
    const struct {
        SelectionFormat format;
        qint64 at;
        const char *shown;
        const char *typed;
        qint64 typedFrame;
    } cases[] = {
        {decimal, 15000, "0:01.875", "0:02.250", 18000},
        {decimal, 28804000, "1:00:00.500", "1:00:00.250", 28802000},
        {samples, 15000, "15000", "1234", 1234},
        // 1.875 s is 1 s and 21 frames (and 7/8 of the 22nd); typed, a frame starts at 320 x 46.
        {smpte25, 15000, "00:00:01:21", "00:00:01:21", 14720},
        // 60 s is frame 1798 of 29.97 fps, labelled 59;28 since the first minute drops no labels;
        // the label after 59;29 is 01:00;02 (frame 1800, at 1800 x 8008 / 30 samples).
        {smpte2997, 480000, "00:00:59;28", "00:01:00;02", 480480},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        f.hub.setTimeFormat(c.format);
        f.transport()->locate(c.at);
        EXPECT_EQ(display->text(), QLatin1String(c.shown));
        // A click turns the display into the entry with its whole text selected.
        QTest::mouseClick(display, Qt::LeftButton);
        ASSERT_FALSE(edit->isHidden());
        EXPECT_TRUE(display->isHidden());
        EXPECT_EQ(edit->selectedText(), QLatin1String(c.shown));
        QTest::keyClicks(edit, QLatin1String(c.typed));
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_TRUE(edit->isHidden());
        // With a file and the view, the view locates: an empty selection at the typed time.
        EXPECT_EQ(f.transport()->cursor(), c.typedFrame);
        EXPECT_EQ(item->selection()->state().range, (model::FrameRange{c.typedFrame, 0}));
        EXPECT_EQ(display->text(), f.hub.formatTime(c.typedFrame));
    }
}

// The time in the panel's own large type where it has the room, and whole in a smaller one
// where it has not (at 138 pixels "0:02.0" stood under a scroll bar): never smaller than the
// theme's type, which is also what the panel asks as its least width.
TEST(EditorTimeWidget, TheTimeReadsWholeInTheRoomThePanelHas)
{
    Fixture f;
    ASSERT_TRUE(f.openSox(QStringLiteral("hour.wav"), 1, {"3601", "sine", "100"}, 8000));
    f.makeView(866, 400);
    auto *widget = f.make<ui::editor::TimeWidget>(300);
    auto *display = Fixture::child<QLabel>(widget, "editor.timeDisplay");
    QFont largest = display->font();
    largest.setPointSizeF(ui::Theme::font().pointSizeF() * 2.0);
    QFont least = largest;
    least.setPointSizeF(ui::Theme::font().pointSizeF());
    // Widths from the fonts: the longest time in the large type with room to spare, and in
    // the theme's type with only its margins.
    const QString longest = QStringLiteral("1:00:00.500");
    const int frame = widget->width() - display->contentsRect().width();
    const int wide = QFontMetrics(largest).horizontalAdvance(longest) + 8 + frame + 20;
    const int narrow = QFontMetrics(least).horizontalAdvance(longest) + 8 + frame + 2;
    const int tall = QFontMetrics(largest).height() + 12;
    enum Type { Largest, Smaller };
    const struct {
        qint64 at;
        const char *shown;
        QSize size;
        Type type;
    } cases[] = {
        {16000, "0:02.000", {wide, tall}, Largest},
        {28804000, "1:00:00.500", {wide, tall}, Largest},
        {28804000, "1:00:00.500", {narrow, tall}, Smaller},
        {16000, "0:02.000", {wide, QFontMetrics(least).height() + 6}, Smaller}, // low rather than narrow
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.shown) + " in " + std::to_string(c.size.width()) + "x" + std::to_string(c.size.height()));
        f.transport()->locate(c.at);
        widget->resize(c.size);
        QCoreApplication::processEvents();
        ASSERT_EQ(display->text(), QLatin1String(c.shown));
        const QFontMetrics metrics(display->font());
        EXPECT_LE(metrics.horizontalAdvance(display->text()), display->contentsRect().width());
        EXPECT_LE(metrics.height(), display->contentsRect().height());
        EXPECT_EQ(display->font().pointSizeF() == largest.pointSizeF(), c.type == Largest) << display->font().pointSizeF();
        EXPECT_GE(display->font().pointSizeF(), least.pointSizeF());
        EXPECT_TRUE(display->font().bold());
        // What the panel asks at least: the time in the theme's type.
        EXPECT_LE(widget->minimumSizeHint().width(), QFontMetrics(least).horizontalAdvance(display->text()) + 8 + frame);
    }
}

TEST(EditorTimeWidget, EscapeAndTextsThatDoNotReadLeaveThePositionAlone)
{
    Fixture f;
    auto *widget = f.make<ui::editor::TimeWidget>(300);
    auto *display = Fixture::child<QLabel>(widget, "editor.timeDisplay");
    auto *edit = Fixture::child<QLineEdit>(widget, "editor.timeEdit");
    // No file open: a click does nothing.
    QTest::mouseClick(display, Qt::LeftButton);
    EXPECT_TRUE(edit->isHidden());

    ASSERT_TRUE(f.openSox(QStringLiteral("a.wav"), 1, {"2", "sine", "440"}));
    f.hub.setTimeFormat(samples);
    f.transport()->locate(4800);
    for (const char *typed : {"nonsense", "12:xx"}) {
        SCOPED_TRACE(typed);
        QTest::mouseClick(display, Qt::LeftButton);
        QTest::keyClicks(edit, QLatin1String(typed));
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(f.transport()->cursor(), 4800);
        EXPECT_EQ(display->text(), QStringLiteral("4800"));
    }
    QTest::mouseClick(display, Qt::LeftButton);
    QTest::keyClicks(edit, QStringLiteral("9600"));
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_TRUE(edit->isHidden());
    EXPECT_FALSE(display->isHidden());
    EXPECT_EQ(f.transport()->cursor(), 4800);
    EXPECT_EQ(display->text(), QStringLiteral("4800"));
}

TEST(EditorTimeWidget, TheFormatMenuReformatsTheDisplayAndEveryField)
{
    Fixture f;
    services::WaveItem *item = f.openTwoSecondsInView();
    ASSERT_TRUE(item);
    auto *time = f.make<ui::editor::TimeWidget>(300);
    auto *fields = f.make<ui::editor::SelectionViewWidget>(500);
    f.hub.setTimeFormat(decimal);
    item->selection()->setRange({24000, 12000});
    f.transport()->locate(72000);
    EXPECT_EQ(Fixture::child<QLabel>(time, "editor.timeDisplay")->text(), QStringLiteral("0:01.500"));
    EXPECT_EQ(fieldTexts(fields), (QStringList{"0:00.500", "0:00.750", "0:00.250", "0:00.000", "0:02.000", "0:02.000"}));

    MenuAnswer answer(QStringLiteral("editor.timeFormat.samples"));
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), time->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(time, &event);
    EXPECT_EQ(answer.offered,
              (QStringList{"editor.timeFormat.decimal", "editor.timeFormat.samples", "editor.timeFormat.smpte24",
                           "editor.timeFormat.smpte25", "editor.timeFormat.smpte2997", "editor.timeFormat.smpte30",
                           "editor.timeFormat.barsBeats"}));
    EXPECT_EQ(f.hub.timeFormat(), int(samples));
    EXPECT_EQ(Fixture::child<QLabel>(time, "editor.timeDisplay")->text(), QStringLiteral("72000"));
    EXPECT_EQ(fieldTexts(fields), (QStringList{"24000", "36000", "12000", "0", "96000", "96000"}));
}

// Selection from 24000 to 48000 of a 2 s file at 48 kHz (96000 frames); each case starts
// from there with the play position at 0.
TEST(EditorSelectionViewWidget, TypedTimesMoveTheSelectionAndThePosition)
{
    Fixture f;
    services::WaveItem *item = f.openTwoSecondsInView();
    ASSERT_TRUE(item);
    auto *panel = f.make<ui::editor::SelectionViewWidget>(500);
    const struct {
        SelectionFormat format;
        int field;
        const char *typed;
        model::FrameRange selection; // expected
        qint64 position;             // expected
    } cases[] = {
        {samples, 0, "12000", {12000, 36000}, 12000},
        {samples, 0, "60000", {60000, 0}, 60000},   // a start after the end: empty there
        {samples, 0, "200000", {96000, 0}, 96000},  // cut at the end of the file
        {samples, 1, "72000", {24000, 48000}, 24000},
        {samples, 1, "6000", {6000, 0}, 6000},      // an end before the start: empty at the end
        {samples, 2, "12000", {24000, 12000}, 24000},
        {samples, 2, "90000", {24000, 72000}, 24000}, // cut at the end of the file
        {decimal, 0, "0:00.750", {36000, 12000}, 36000},
        {smpte25, 1, "00:00:01:12", {24000, 47040}, 24000}, // 37 frames of 1920 samples
        // Refused: the selection and the position stay.
        {samples, 0, "soon", {24000, 24000}, 0},
        {samples, 1, "-5", {24000, 24000}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(fieldNames[c.field]) + " " + c.typed);
        f.hub.setTimeFormat(c.format);
        item->selection()->setRange({24000, 24000});
        f.transport()->locate(0);
        auto *field = Fixture::child<QLineEdit>(panel, fieldNames[c.field]);
        Fixture::typeInto(field, QLatin1String(c.typed));
        EXPECT_EQ(item->selection()->state().range, c.selection);
        EXPECT_EQ(f.transport()->cursor(), c.position);
        const qint64 shown[] = {c.selection.start, c.selection.start + c.selection.length, c.selection.length};
        EXPECT_EQ(field->text(), f.hub.formatTime(shown[c.field]));
    }
}

// The view of 800 content pixels shows 24000 frames from 0 (30 a pixel) at first.
TEST(EditorSelectionViewWidget, TypedViewTimesMoveTheVisibleRangeOnly)
{
    Fixture f;
    services::WaveItem *item = f.openTwoSecondsInView();
    ASSERT_TRUE(item);
    test::ProbeView *view = f.view.get();
    auto *panel = f.make<ui::editor::SelectionViewWidget>(500);
    f.hub.setTimeFormat(samples);
    item->selection()->setRange({1000, 500});
    f.transport()->locate(1000);
    view->zoomToRange(0, 24000);
    EXPECT_EQ(fieldTexts(panel).mid(3), (QStringList{"0", "24000", "24000"}));
    const struct {
        int field;
        const char *typed;
        double startFrame;
        double framesPerPixel;
        const char *shown[3];
    } cases[] = {
        {3, "48000", 48000, 30, {"48000", "72000", "24000"}},
        {4, "60000", 48000, 15, {"48000", "60000", "12000"}},
        {5, "8000", 48000, 10, {"48000", "56000", "8000"}},
        {4, "40000", 48000, 10, {"48000", "56000", "8000"}}, // an end before the start: no change
        {3, "96000", 88000, 10, {"88000", "96000", "8000"}}, // never scrolled past the end
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(fieldNames[c.field]) + " " + c.typed);
        Fixture::typeInto(Fixture::child<QLineEdit>(panel, fieldNames[c.field]), QLatin1String(c.typed));
        EXPECT_DOUBLE_EQ(view->range().startFrame, c.startFrame);
        EXPECT_DOUBLE_EQ(view->range().framesPerPixel, c.framesPerPixel);
        EXPECT_EQ(fieldTexts(panel).mid(3), (QStringList{c.shown[0], c.shown[1], c.shown[2]}));
        EXPECT_EQ(item->selection()->state().range, (model::FrameRange{1000, 500}));
        EXPECT_EQ(f.transport()->cursor(), 1000);
    }
}

TEST(EditorSelectionViewWidget, AFieldBeingTypedInKeepsItsTextAndNoItemDisablesAll)
{
    Fixture f;
    // Shown as a window of its own so that it can take the focus.
    ui::editor::SelectionViewWidget window(&f.hub);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QWidget *panel = &window;
    for (const char *name : fieldNames) {
        EXPECT_FALSE(Fixture::child<QLineEdit>(panel, name)->isEnabled()) << name;
        EXPECT_TRUE(Fixture::child<QLineEdit>(panel, name)->text().isEmpty()) << name;
    }
    services::WaveItem *item = f.openSox(QStringLiteral("a.wav"), 1, {"2", "sine", "440"});
    ASSERT_TRUE(item);
    f.hub.setTimeFormat(samples);
    auto *start = Fixture::child<QLineEdit>(panel, "editor.selection.start");
    EXPECT_TRUE(start->isEnabled());
    // Without the hub's view on this file the view fields are empty and read-only.
    EXPECT_TRUE(Fixture::child<QLineEdit>(panel, "editor.view.end")->isReadOnly());
    start->setFocus();
    QTest::keyClick(start, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(start, QStringLiteral("777"));
    ASSERT_TRUE(start->hasFocus());
    item->selection()->setRange({100, 200});
    EXPECT_EQ(start->text(), QStringLiteral("777"));
    EXPECT_EQ(Fixture::child<QLineEdit>(panel, "editor.selection.end")->text(), QStringLiteral("300"));
}

// The panel squeezed below what it asks, as a narrow window's strip under the view squeezes
// it: each field still shows its time whole, so from its start (at 64 pixels "0:00.500"
// showed as "):00.500"), in the formats whose texts are longest.
TEST(EditorSelectionViewWidget, EachFieldShowsItsTimeWholeInANarrowStrip)
{
    Fixture f;
    services::WaveItem *item = f.openTwoSecondsInView();
    ASSERT_TRUE(item);
    auto *panel = f.make<ui::editor::SelectionViewWidget>(120);
    item->selection()->setRange({24000, 12000});
    for (const SelectionFormat format : {decimal, samples, smpte25, smpte2997}) {
        SCOPED_TRACE(int(format));
        f.hub.setTimeFormat(format);
        panel->resize(120, panel->height());
        QCoreApplication::processEvents();
        for (const char *name : fieldNames) {
            auto *field = Fixture::child<QLineEdit>(panel, name);
            ASSERT_FALSE(field->text().isEmpty()) << name;
            EXPECT_LE(field->fontMetrics().horizontalAdvance(field->text()), test::fieldTextRoom(field))
                << name << " \"" << field->text().toStdString() << "\" in " << field->width() << " pixels";
        }
    }
}

// A session with one clip from 48000 to 144000; its time selection and the editor's cursor
// make the selection fields, its end the read-only view fields.
TEST(EditorSelectionViewWidget, AMultitrackSessionShowsItsEndAndTakesATypedSelection)
{
    Fixture f;
    services::SessionItem *multitrack = nullptr;
    ASSERT_TRUE(f.session->newSession(services::NewSessionSettings{}, &multitrack).ok);
    model::Session *model = multitrack->session();
    model::MediaRef media;
    media.path = f.soxFile(QStringLiteral("clip.wav"), 48000, 1, {"2", "sine", "440"});
    media.frames = 96000;
    media.channels = 1;
    media.sampleRate = 48000;
    const core::Id mediaId = model->addMedia(media);
    ASSERT_FALSE(model->data()->tracks.isEmpty());
    ASSERT_NE(model->addMediaClip(model->data()->tracks.front()->id, mediaId, 48000, 0, -1), 0u);
    ASSERT_EQ(model->data()->length(), 144000);

    f.hub.setTimeFormat(samples);
    auto *panel = f.make<ui::editor::SelectionViewWidget>(500);
    f.transport()->locate(5000);
    EXPECT_EQ(fieldTexts(panel), (QStringList{"5000", "5000", "0", "0", "144000", "144000"}));
    for (int i = 3; i < 6; ++i)
        EXPECT_TRUE(Fixture::child<QLineEdit>(panel, fieldNames[i])->isReadOnly()) << i;

    // The multitrack view follows the editor's position through its registered locate.
    test::RecordingView view;
    ui::editor::registerViewCommands(f.session.get(), &view);
    Fixture::typeInto(Fixture::child<QLineEdit>(panel, "editor.selection.end"), QStringLiteral("20000"));
    EXPECT_EQ(multitrack->selection()->timeRange(), (model::FrameRange{5000, 15000}));
    EXPECT_EQ(f.transport()->cursor(), 5000);
    // An end before the start: empty at the end, and the position goes there.
    Fixture::typeInto(Fixture::child<QLineEdit>(panel, "editor.selection.end"), QStringLiteral("3000"));
    EXPECT_EQ(multitrack->selection()->timeRange(), (model::FrameRange{3000, 0}));
    EXPECT_EQ(f.transport()->cursor(), 3000);
    EXPECT_EQ(fieldTexts(panel).mid(0, 3), (QStringList{"3000", "3000", "0"}));

    // The time entry moves the transport and the multitrack view.
    auto *time = f.make<ui::editor::TimeWidget>(300);
    QTest::mouseClick(Fixture::child<QLabel>(time, "editor.timeDisplay"), Qt::LeftButton);
    QTest::keyClicks(Fixture::child<QLineEdit>(time, "editor.timeEdit"), QStringLiteral("64000"));
    QTest::keyClick(Fixture::child<QLineEdit>(time, "editor.timeEdit"), Qt::Key_Return);
    EXPECT_EQ(f.transport()->cursor(), 64000);
    EXPECT_EQ(view.located, 64000);
    ui::editor::registerViewCommands(f.session.get(), nullptr);
}
