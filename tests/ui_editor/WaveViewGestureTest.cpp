// The waveform view driven by mouse, wheel and key events over real documents: zooming and
// scrolling, selecting, the gain and fade handles, drawn samples, markers, snapping and the
// hover feedback. Samples are checked against values worked out by hand.

#include "ViewFixture.h"

#include "model/DocumentSource.h"
#include "model/WaveDocument.h"
#include "services/Favorites.h"
#include "services/Session.h"
#include "ui/editor/Transport.h"
#include "ui/kit/PropertyBus.h"

#include <QLineEdit>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <numbers>

using namespace cv;
using cv::ui::editor::WaveView;

namespace {

// A view 866 x 466: an 800-pixel content column; below the overview (0..29) and the ruler
// (30..65) a mono file has one lane from 66 to 465, so its zero line is at y 266 and the
// value v at 266 - 200 v.
struct Gestures : test::ViewFixture {
    services::WaveItem *item = nullptr;
    test::ProbeView *v = nullptr;

    void openConstant(qint64 frames, float value, int channels = 1)
    {
        item = open(floatFile(QStringLiteral("flat.wav"),
                              std::vector<std::vector<float>>(size_t(channels), std::vector<float>(size_t(frames), value)),
                              48000));
        ASSERT_TRUE(item);
        v = makeView(866, 466);
        ASSERT_EQ(v->item(), item);
    }

    model::WaveDocument *doc() const { return item->document(); }

    std::vector<float> samples(qint64 start, qint64 n, int channel = 0) const
    {
        model::DocumentSource source(doc()->data(), store());
        std::vector<std::vector<float>> data(size_t(doc()->channelCount()), std::vector<float>(size_t(n)));
        std::vector<float *> pointers;
        for (auto &c : data)
            pointers.push_back(c.data());
        EXPECT_TRUE(source.read(start, n, pointers.data()));
        return data[size_t(channel)];
    }

    void press(QPointF p, Qt::KeyboardModifiers m = {}) { QTest::mousePress(v, Qt::LeftButton, m, p.toPoint()); }
    // Sent to the view itself: a view that is never on a screen gets no moves from the pointer.
    void moveTo(QPointF p)
    {
        QMouseEvent event(QEvent::MouseMove, p, v->mapToGlobal(p), Qt::NoButton, QGuiApplication::mouseButtons(), {});
        QCoreApplication::sendEvent(v, &event);
    }
    void release(QPointF p, Qt::KeyboardModifiers m = {}) { QTest::mouseRelease(v, Qt::LeftButton, m, p.toPoint()); }
    void drag(QPointF from, QPointF to, Qt::KeyboardModifiers m = {})
    {
        press(from, m);
        moveTo((from + to) / 2);
        moveTo(to);
        release(to, m);
    }
    void wheel(QPointF at, QPoint angle, Qt::KeyboardModifiers m = {})
    {
        QWheelEvent event(at, v->mapToGlobal(at), QPoint(), angle, Qt::NoButton, m, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(v, &event);
    }
    model::FrameRange selected() const { return item->selection()->state().range; }
    // The undo steps after the one of opening the file.
    QStringList history() const { return doc()->historyTexts().mid(1); }
    int steps() const { return int(history().size()); }
};

} // namespace

TEST(WaveViewGestures, ZoomSlotsWheelOverviewAndZoomTool)
{
    Gestures f;
    f.openConstant(48000, 0.1f);
    WaveView *v = f.v;
    EXPECT_DOUBLE_EQ(v->range().framesPerPixel, 60.0);

    // The playhead (frame 0, x 0) is visible: it keeps its place.
    v->zoomIn();
    EXPECT_DOUBLE_EQ(v->range().framesPerPixel, 30.0);
    EXPECT_DOUBLE_EQ(v->range().startFrame, 0.0);
    // Scrolled away from it, the zoom is about the centre: frame 24000 + 400 x 30 stays at x 400.
    v->scrollToFrame(24000);
    v->zoomIn();
    EXPECT_DOUBLE_EQ(v->range().framesPerPixel, 15.0);
    EXPECT_DOUBLE_EQ(v->range().startFrame, 36000.0 - 400 * 15.0);

    // Shift-wheel scrolls 0.15 of the view per notch, a horizontal wheel likewise, the
    // overview strip 0.25; a notch towards the user scrolls towards the end.
    v->setVisibleRange(12000, 24000);
    f.wheel({400, 200}, {0, -120}, Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(v->range().startFrame, 12000 + 0.15 * 12000);
    f.wheel({400, 200}, {120, 0});
    EXPECT_DOUBLE_EQ(v->range().startFrame, 12000.0);
    f.wheel({400, 15}, {0, -120});
    EXPECT_DOUBLE_EQ(v->range().startFrame, 12000 + 0.25 * 12000);
    // A plain notch zooms by 1.3 about the pointer.
    v->setVisibleRange(12000, 24000);
    f.wheel({200, 200}, {0, 120});
    EXPECT_NEAR(v->range().framesPerPixel, 15.0 / 1.3, 1e-9);
    EXPECT_NEAR(v->range().startFrame + 200 * v->range().framesPerPixel, 15000.0, 1e-6);

    // Ctrl-wheel zooms the amplitude by 1.25 about the value under the pointer (0.5 at y 166).
    f.wheel({400, 166}, {0, 120}, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(v->amplitude().zoom, 1.25);
    EXPECT_NEAR(v->valueAtY(0, 166), 0.5, 1e-9);
    v->resetAmplitudeZoom();

    // The overview window spans strip pixels 200..400; its left edge dragged past the right
    // edge leaves the narrowest range (width / 64 frames) ending at the right end.
    v->setVisibleRange(12000, 24000);
    f.drag({200, 15}, {600, 15});
    EXPECT_DOUBLE_EQ(v->range().framesPerPixel, 1.0 / 64.0);
    EXPECT_NEAR(v->range().startFrame + 800.0 / 64.0, 24000.0, 1e-9);
    // Pressing outside the window centres it there, then the drag carries it.
    v->setVisibleRange(12000, 24000);
    f.drag({600, 15}, {700, 15});
    EXPECT_DOUBLE_EQ(v->range().startFrame, 700 * 60.0 - 6000);
    // Escape during an overview drag restores the range from before the press.
    f.press({700, 15});
    f.moveTo({500, 15});
    QTest::keyClick(v, Qt::Key_Escape);
    EXPECT_DOUBLE_EQ(v->range().startFrame, 700 * 60.0 - 6000);
    f.release({500, 15});

    // Zoom tool: a click zooms in by 2, an Alt-click out, a drag of up to 4 pixels is a click,
    // a longer drag shows the dragged frames.
    f.hub.setTool(QStringLiteral("zoom"));
    v->zoomFull();
    f.drag({400, 200}, {404, 200});
    EXPECT_DOUBLE_EQ(v->range().framesPerPixel, 30.0);
    f.drag({400, 200}, {400, 200}, Qt::AltModifier);
    EXPECT_DOUBLE_EQ(v->range().framesPerPixel, 60.0);
    f.drag({100, 200}, {500, 200});
    EXPECT_DOUBLE_EQ(v->range().startFrame, 6000.0);
    EXPECT_DOUBLE_EQ(v->range().framesPerPixel, 30.0);
    // Hand tool: the content follows the pointer; nothing of the document changes.
    f.hub.setTool(QStringLiteral("hand"));
    f.drag({500, 200}, {400, 200});
    EXPECT_DOUBLE_EQ(v->range().startFrame, 9000.0);
    EXPECT_EQ(f.steps(), 0);
}

TEST(WaveViewGestures, TimeSelectionEdgesShiftChannelsKeysAndEscape)
{
    Gestures f;
    f.openConstant(48000, 0.1f, 2); // 60 frames a pixel; lanes 66..264 and 266..465
    WaveView *v = f.v;
    f.drag({100, 150}, {300, 150});
    EXPECT_EQ(f.selected().start, 6000);
    EXPECT_EQ(f.selected().length, 12000);
    // 4 pixels from the start grabs the start edge; the end stays.
    f.drag({104, 150}, {50, 150});
    EXPECT_EQ(f.selected().start, 3000);
    EXPECT_EQ(f.selected().length, 15000);
    // Shift-click nearer the end moves the end.
    f.drag({400, 150}, {400, 150}, Qt::ShiftModifier);
    EXPECT_EQ(f.selected().start, 3000);
    EXPECT_EQ(f.selected().length, 21000);
    // 6 pixels away starts a new selection.
    f.drag({56, 150}, {60, 150});
    EXPECT_EQ(f.selected().start, 3360);
    EXPECT_EQ(f.selected().length, 240);

    // The top fifth of the upper lane picks its channel alone; an ordinary press both again;
    // a channel chosen with the buttons stays chosen.
    f.drag({100, 70}, {200, 70});
    EXPECT_EQ(f.item->selection()->state().channelMask & 3u, 1u);
    f.drag({400, 150}, {500, 150});
    EXPECT_EQ(f.item->selection()->state().channelMask & 3u, 3u);
    const QPoint button = v->channelButtonRect(1).center();
    QTest::mouseClick(v, Qt::LeftButton, {}, button);
    EXPECT_EQ(f.item->selection()->state().channelMask & 3u, 1u);
    QTest::mouseClick(v, Qt::LeftButton, {}, v->channelButtonRect(0).center()); // the last one stays
    EXPECT_EQ(f.item->selection()->state().channelMask & 3u, 1u);
    f.drag({600, 150}, {700, 150});
    EXPECT_EQ(f.item->selection()->state().channelMask & 3u, 1u);
    QTest::mouseClick(v, Qt::LeftButton, {}, button);

    // Escape during a drag restores the selection from before the press, channels included.
    f.drag({100, 70}, {200, 70});
    const model::WaveSelectionState before = f.item->selection()->state();
    f.press({300, 150});
    f.moveTo({500, 150});
    QTest::keyClick(v, Qt::Key_Escape);
    f.release({500, 150});
    EXPECT_EQ(f.selected().start, before.range.start);
    EXPECT_EQ(f.selected().length, before.range.length);
    EXPECT_EQ(f.item->selection()->state().channelMask, before.channelMask);

    // Right collapses to the end, then moves a pixel's worth of frames, Ctrl ten pixels';
    // Shift+Left pulls the end back; Shift+Home reaches the file's start.
    QTest::keyClick(v, Qt::Key_Right);
    EXPECT_EQ(f.selected().start, 12000);
    EXPECT_EQ(f.selected().length, 0);
    QTest::keyClick(v, Qt::Key_Right);
    EXPECT_EQ(f.selected().start, 12060);
    QTest::keyClick(v, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(f.selected().start, 12660);
    QTest::keyClick(v, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(v, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(v, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(f.selected().start, 12660);
    EXPECT_EQ(f.selected().length, 60);
    QTest::keyClick(v, Qt::Key_Home, Qt::ShiftModifier);
    EXPECT_EQ(f.selected().start, 0);
    EXPECT_EQ(f.selected().length, 12720);

    // Double click selects the visible range; a third click at once selects the whole file.
    v->setVisibleRange(12000, 24000);
    QTest::mouseDClick(v, Qt::LeftButton, {}, QPoint(400, 150));
    EXPECT_EQ(f.selected().start, 12000);
    EXPECT_EQ(f.selected().length, 12000);
    QTest::mouseClick(v, Qt::LeftButton, {}, QPoint(402, 150));
    EXPECT_EQ(f.selected().start, 0);
    EXPECT_EQ(f.selected().length, 48000);
    EXPECT_EQ(f.steps(), 0);
}

TEST(WaveViewGestures, GainHandleIsOneStepOfTheFinalGainAndOneFavouriteStep)
{
    Gestures f;
    f.openConstant(4800, 0.05f);
    const QPointF handle = f.v->gainHandleRect().center();
    f.session->favorites()->startRecording();

    // 100 pixels right and 30 up: 13.0 dB, previewed live while the pointer is held.
    f.press(handle);
    f.moveTo(handle + QPointF(50, 0));
    f.moveTo(handle + QPointF(100, -30));
    const double factor = std::pow(10.0, 13.0 / 20.0);
    EXPECT_NEAR(f.samples(100, 1)[0], 0.05 * factor, 1e-6);
    f.release(handle + QPointF(100, -30));
    EXPECT_NEAR(f.samples(100, 1)[0], 0.05 * factor, 1e-6);
    EXPECT_EQ(f.history(), QStringList{QStringLiteral("Gain")});
    const QString id = f.session->favorites()->stopRecording(QStringLiteral("drag"));
    services::Favorite favorite;
    ASSERT_TRUE(f.session->favorites()->find(id, &favorite));
    ASSERT_EQ(favorite.steps.size(), 1);
    EXPECT_DOUBLE_EQ(favorite.steps.front().args.value(QStringLiteral("gainDb")).toDouble(), 13.0);

    // Undo removes the whole gain in one step.
    ASSERT_TRUE(f.doc()->undo());
    EXPECT_FLOAT_EQ(f.samples(100, 1)[0], 0.05f);

    // 1000 pixels right stops at +48 dB; no movement and Escape leave no step.
    f.drag(handle, handle + QPointF(1000, 0));
    EXPECT_NEAR(f.samples(0, 1)[0], 0.05 * std::pow(10.0, 48.0 / 20.0), 1e-4);
    ASSERT_TRUE(f.doc()->undo());
    const int before = f.steps();
    f.drag(handle, handle);
    f.press(handle);
    f.moveTo(handle + QPointF(60, 0));
    QTest::keyClick(f.v, Qt::Key_Escape);
    f.release(handle + QPointF(60, 0));
    EXPECT_EQ(f.steps(), before);
    EXPECT_FLOAT_EQ(f.samples(0, 1)[0], 0.05f);
    EXPECT_FALSE(f.doc()->inGesture());
}

TEST(WaveViewGestures, FadeHandlesLengthAndCurve)
{
    // Faded over n frames, frame i of a fade-out keeps curve(1 - i / (n - 1)) of its level.
    const struct Case {
        const char *what;
        double dy;
        std::function<double(double)> curve;
    } cases[] = {
        {"level: linear", 0, [](double x) { return x; }},
        {"30 down: cosine", 30, [](double x) { return std::sin(x * std::numbers::pi / 2); }},
        {"70 down: smooth step", 70, [](double x) { return 0.5 - 0.5 * std::cos(x * std::numbers::pi); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Gestures f;
        f.openConstant(4800, 0.5f);
        const QPointF handle = f.v->fadeHandleRect(true).center();
        f.drag(handle, QPointF(0, handle.y() + c.dy)); // x 0: over the whole file
        ASSERT_TRUE(test::waitUntil([&] { return f.doc()->undoText() == QStringLiteral("Fade Out") && !f.item->isBusy(); }));
        const std::vector<float> out = f.samples(0, 4800);
        for (const int i : {0, 1200, 2400, 4799})
            EXPECT_NEAR(out[size_t(i)], 0.5 * c.curve(1.0 - i / 4799.0), 1e-5) << i;
        EXPECT_EQ(f.steps(), 1);
    }
    // A fade-in dragged to a quarter of the file; a drag back to the start makes no fade.
    Gestures f;
    f.openConstant(4800, 0.5f);
    const QPointF in = f.v->fadeHandleRect(false).center();
    f.drag(in, {200, in.y()});
    ASSERT_TRUE(test::waitUntil([&] { return f.doc()->undoText() == QStringLiteral("Fade In") && !f.item->isBusy(); }));
    EXPECT_NEAR(f.samples(600, 1)[0], 0.5 * 600 / 1199.0, 1e-5);
    EXPECT_FLOAT_EQ(f.samples(1200, 1)[0], 0.5f);
    f.drag(f.v->fadeHandleRect(false).center(), {0, in.y()});
    EXPECT_EQ(f.steps(), 1);
    EXPECT_TRUE(f.messages.isEmpty());
}

TEST(WaveViewGestures, DrawnSamplesFillTheStrokeOnAStraightLine)
{
    Gestures f;
    f.openConstant(480, 0.0f);
    f.v->setVisibleRange(0, 100); // 8 pixels a frame
    f.settled();
    // Frame 10 at x 80 on the zero line; the pointer goes to frame 20 at value 0.5 in one move.
    f.press({80, 266});
    f.moveTo({160, 166});
    f.release({160, 166});
    ASSERT_EQ(f.history(), QStringList{QStringLiteral("Edit Samples")});
    const std::vector<float> drawn = f.samples(9, 13);
    EXPECT_FLOAT_EQ(drawn[0], 0.0f);
    for (int k = 10; k <= 20; ++k)
        EXPECT_NEAR(drawn[size_t(k - 9)], 0.05 * (k - 10), 1e-6) << k;
    EXPECT_FLOAT_EQ(drawn[12], 0.0f);
    // Drawing the values that are there leaves no step; Escape writes nothing.
    f.settled();
    f.drag({120, 266 - 200 * 0.25}, {120, 266 - 200 * 0.25});
    f.press({80, 266});
    f.moveTo({200, 100});
    QTest::keyClick(f.v, Qt::Key_Escape);
    f.release({200, 100});
    EXPECT_EQ(f.steps(), 1);
    // Zoomed out to fewer than 6 pixels a frame there is nothing to draw: a press selects.
    f.v->setVisibleRange(0, 200);
    f.drag({80, 266}, {160, 166});
    EXPECT_EQ(f.steps(), 1);
    EXPECT_EQ(f.selected().length, 20);
}

TEST(WaveViewGestures, MarkersMoveResizeAndRenameAsOneStepEach)
{
    Gestures f;
    f.openConstant(48000, 0.1f); // 60 frames a pixel; the flags in the strip 50..65
    const core::Id range = f.doc()->addMarker(test::marker(4800, 4800, QStringLiteral("Verse")));
    const core::Id cue = f.doc()->addMarker(test::marker(40000, 0, QStringLiteral("Cue")));
    const int added = f.steps();
    const auto markerOf = [&](core::Id id) { return *model::markerById(f.doc()->data()->markers, id); };

    // The start handle dragged past the end stops one frame before it.
    f.drag({80, 58}, {380, 58});
    EXPECT_EQ(markerOf(range).start, 9599);
    EXPECT_EQ(markerOf(range).length, 1);
    EXPECT_EQ(f.doc()->undoText(), QStringLiteral("Move Marker"));
    EXPECT_EQ(f.steps(), added + 1);
    EXPECT_EQ(f.v->selectedMarker(), range);
    ASSERT_TRUE(f.doc()->undo());
    // The end handle: 50 pixels right is 3000 frames longer.
    f.drag({160, 58}, {210, 58});
    EXPECT_EQ(markerOf(range).length, 7800);
    // A point marker dragged past the file's end stops at the end.
    const double x = f.v->xForFrame(40000);
    f.drag({x, 58}, {x + 300, 58});
    EXPECT_EQ(markerOf(cue).start, 48000);
    // Moved by less than 2 pixels, or there and back, it is not edited.
    const int before = f.steps();
    f.drag({800 - 1, 58}, {800, 58});
    f.press({799, 58});
    f.moveTo({700, 58});
    f.moveTo({799, 58});
    f.release({799, 58});
    EXPECT_EQ(f.steps(), before);

    // Renamed in place: trimmed, one step; Escape keeps the old name.
    f.v->beginMarkerRename(range);
    auto *edit = f.v->findChild<QLineEdit *>(QStringLiteral("editor.markerNameEdit"));
    ASSERT_TRUE(edit);
    edit->setText(QStringLiteral("  Chorus  "));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(markerOf(range).name, QStringLiteral("Chorus"));
    EXPECT_EQ(f.doc()->undoText(), QStringLiteral("Rename Marker"));
    QTest::mouseDClick(f.v, Qt::LeftButton, {}, QPoint(100, 58));
    ASSERT_TRUE(edit->isVisible());
    edit->setText(QStringLiteral("Bridge"));
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_FALSE(edit->isVisible());
    EXPECT_EQ(markerOf(range).name, QStringLiteral("Chorus"));

    // While another operation runs on the file, marker edits are refused with a notice.
    const int steps = f.steps();
    f.item->setBusy(true);
    f.drag({100, 58}, {200, 58});
    f.v->beginMarkerRename(range);
    edit->setText(QStringLiteral("Outro"));
    QTest::keyClick(edit, Qt::Key_Return);
    f.item->setBusy(false);
    EXPECT_EQ(f.steps(), steps);
    EXPECT_EQ(markerOf(range).name, QStringLiteral("Chorus"));
    EXPECT_EQ(markerOf(range).start, 4800);
    ASSERT_EQ(f.messages.size(), 2);
    EXPECT_TRUE(f.messages.front().startsWith(QStringLiteral("Another operation is still running")));
}

TEST(WaveViewGestures, ADoubleClickOnAMarkersNameRenamesIt)
{
    Gestures f;
    f.openConstant(48000, 0.1f); // 60 frames a pixel
    const core::Id cue = f.doc()->addMarker(test::marker(12000, 0, QStringLiteral("Cue")));
    const core::Id verse = f.doc()->addMarker(test::marker(30000, 600, QStringLiteral("Verse")));
    // Each name is drawn right of its flags: the cue's flag spans 196..209, its name from 211;
    // the short range's flags and span 496..514, its name from 509, past its end.
    struct Case {
        core::Id id;
        int x;
        const char *name;
    };
    for (const Case &c : {Case{cue, 218, "Intro"}, Case{verse, 525, "Chorus"}}) {
        SCOPED_TRACE(c.name);
        QTest::mouseDClick(f.v, Qt::LeftButton, {}, QPoint(c.x, 58));
        auto *edit = f.v->findChild<QLineEdit *>(QStringLiteral("editor.markerNameEdit"));
        ASSERT_TRUE(edit && edit->isVisible());
        EXPECT_EQ(f.v->selectedMarker(), c.id);
        // The name is what typing replaces: the keys go into the field.
        QTest::keyClicks(edit, QLatin1String(c.name));
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(model::markerById(f.doc()->data()->markers, c.id)->name, QLatin1String(c.name));
    }
    // Clear of any flag and name, a double click renames nothing.
    QTest::mouseDClick(f.v, Qt::LeftButton, {}, QPoint(700, 58));
    auto *edit = f.v->findChild<QLineEdit *>(QStringLiteral("editor.markerNameEdit"));
    EXPECT_FALSE(edit->isVisible());
}

TEST(WaveViewGestures, SnappingTargets)
{
    Gestures f;
    // A 100 Hz sine at 48 kHz crosses zero every 240 frames.
    f.item = f.openSox(QStringLiteral("sine.wav"), 1, {"1", "sine", "100"});
    f.v = f.makeView(866, 466);
    f.doc()->addMarker(test::marker(1000, 0, QStringLiteral("a")));
    f.doc()->addMarker(test::marker(1010, 0, QStringLiteral("b")));
    f.hub.setSnapEnabled(true);
    f.v->setVisibleRange(0, 800); // 1 frame a pixel: 8 frames of reach
    const struct Case {
        const char *what;
        bool markers, zeroCrossings, frames;
        int timeFormat; // 0 decimal, 3 SMPTE 25
        double fromFrame, toFrame;
        qint64 frame, expected;
    } cases[] = {
        {"nearer marker", true, false, false, 0, 0, 800, 1004, 1000},
        {"tie: the first marker", true, false, false, 0, 0, 800, 1005, 1000},
        {"beyond the reach", true, false, false, 0, 0, 800, 1030, 1030},
        {"video frames of SMPTE 25, however far", false, false, true, 3, 0, 800, 2900, 2*1920},
        {"no video frames in decimal time", false, false, true, 0, 0, 800, 2900, 2900},
        {"a zero crossing within 8 pixels", false, true, false, 0, 0, 48000, 1000, 960},
        {"no zero crossing within 8 frames", false, true, false, 0, 0, 800, 1100, 1100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        f.hub.setBoolSetting(ui::editor::setting::snapMarkers, c.markers);
        f.hub.setBoolSetting(ui::editor::setting::snapZeroCrossings, c.zeroCrossings);
        f.hub.setBoolSetting(ui::editor::setting::snapFrames, c.frames);
        f.hub.setTimeFormat(c.timeFormat);
        f.v->setVisibleRange(c.fromFrame, c.toFrame);
        EXPECT_EQ(f.v->snapFrame(c.frame), c.expected);
    }
    f.hub.setSnapEnabled(false);
    EXPECT_EQ(f.v->snapFrame(2900), 2900);

    // The selection's edges to zero crossings: inward, outward.
    f.item->selection()->setRange({1000, 1000});
    f.v->adjustSelectionToZeroCrossings(0);
    EXPECT_EQ(f.selected().start, 1200);
    EXPECT_EQ(f.selected().length, 1920 - 1200);
    f.item->selection()->setRange({1000, 1000});
    f.v->adjustSelectionToZeroCrossings(1);
    EXPECT_EQ(f.selected().start, 960);
    EXPECT_EQ(f.selected().length, 2160 - 960);
    // No crossing between the edges: inward leaves it as it was.
    f.item->selection()->setRange({1000, 100});
    f.v->adjustSelectionToZeroCrossings(0);
    EXPECT_EQ(f.selected().start, 1000);
    EXPECT_EQ(f.selected().length, 100);
}

TEST(WaveViewGestures, HoverCursorsHintsAndPosition)
{
    Gestures f;
    f.openConstant(48000, 0.1f);
    f.doc()->addMarker(test::marker(4800, 4800, QStringLiteral("Verse")));
    WaveView *v = f.v;
    const struct Case {
        const char *what;
        QPointF at;
        Qt::CursorShape cursor;
        const char *hint;
        qint64 frame;
    } cases[] = {
        {"overview", {400, 15}, Qt::ArrowCursor, "Drag the window to scroll, its edges to zoom", -1},
        {"ruler", {400, 40}, Qt::ArrowCursor, "Click to move the playhead; drag to scrub", 24000},
        {"marker start", {80, 58}, Qt::SizeHorCursor, "Drag to move the marker; double-click to rename it", 4800},
        {"marker body", {120, 58}, Qt::PointingHandCursor, "Drag to move the marker; double-click to rename it", 7200},
        {"lane", {200, 300}, Qt::IBeamCursor, "", 12000},
        {"gain handle", v->gainHandleRect().center(), Qt::SizeAllCursor, "Drag to change the gain of the selection", 24000},
        {"fade-in handle", v->fadeHandleRect(false).center(), Qt::SizeHorCursor, "Drag to fade; up or down changes the curve", 600},
        {"amplitude gutter", {830, 300}, Qt::SizeVerCursor, "Wheel to zoom the amplitude, drag to pan, double-click to reset", -1},
        {"channel button", v->channelButtonRect(0).center(), Qt::PointingHandCursor, "Enable or disable this channel for editing", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        f.moveTo(c.at);
        EXPECT_EQ(v->cursor().shape(), c.cursor);
        EXPECT_EQ(f.hub.statusHint(), QString::fromUtf8(c.hint));
        EXPECT_EQ(f.hub.hoverFrame(), c.frame);
        EXPECT_EQ(ui::bus::statusHint.value(&f.uiState, QString()), QString::fromUtf8(c.hint));
    }
    // Near a selection's edge the cursor offers to move it; the zoom tool has its own.
    f.item->selection()->setRange({12000, 6000});
    f.moveTo({303, 300});
    EXPECT_EQ(v->cursor().shape(), Qt::SizeHorCursor);
    f.hub.setTool(QStringLiteral("zoom"));
    f.moveTo({500, 300});
    EXPECT_EQ(v->cursor().shape(), Qt::CrossCursor);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(v, &leave);
    EXPECT_EQ(f.hub.hoverFrame(), -1);
    EXPECT_TRUE(f.hub.statusHint().isEmpty());
}
