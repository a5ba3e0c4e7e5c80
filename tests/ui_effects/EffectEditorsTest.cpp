// The drawn editors of fades, gain envelopes, the parametric equalizer, the FFT filter and
// noise reduction: each found by its object name, driven with the mouse and the wheel, and
// checked on the values the binding holds, against numbers worked out here from the plot's
// pixel geometry.
#include "EditorTestKit.h"

#include "dsp/NoisePrint.h"
#include "model/Session.h"
#include "model/WaveSelection.h"
#include "services/EffectApplier.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/Theme.h"
#include "ui/panels/effects/EnvelopeEditors.h"
#include "ui/panels/effects/FftFilterEditor.h"
#include "ui/panels/effects/FxSpectrumPlot.h"
#include "ui/panels/effects/NoiseReductionEditor.h"
#include "ui/panels/effects/ParametricEqEditor.h"
#include "ui/panels/effects/RackTarget.h"
#include "ui/panels/framework/PlotWidget.h"
#include "ui/panels/framework/ValueTexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <cmath>

using namespace cv;
using namespace cv::ui::panels;
using namespace cv::test;
namespace Theme = cv::ui::Theme;

namespace {

const QString kEnvelope = QStringLiteral("envelope");
const QString kResponse = QStringLiteral("response");

struct EffectEditors : ::testing::Test, test::EditorHarness {
    // A spectrum of the tests' own in place of the engine's: every bin at `levelDb`.
    static void handSpectrum(float levelDb)
    {
        effectEngineHooks().spectrum = [levelDb] {
            LiveSpectrum s;
            s.stamp = 7;
            s.fftSize = 2048;
            s.sampleRate = 48000;
            s.levels.assign(1025, levelDb);
            return s;
        };
    }
};

} // namespace

// Each editor draws on one plot of its own kind; only the spectral ones hold a spectrum plot,
// and a search by type finds exactly that plot (a fade curve is no spectrum plot).
TEST_F(EffectEditors, TheRegistryServesEachEffectItsEditor)
{
    struct Case {
        const char *id;
        std::function<bool(CustomEditor *)> is;
        QStringList covered;
        const char *plot;
        bool spectral;
    };
    const QList<Case> cases = {
        {"fadeIn", [](CustomEditor *e) { return qobject_cast<FadeCurveEditor *>(e); }, {"curve"}, "fadePlot", false},
        {"fadeOut", [](CustomEditor *e) { return qobject_cast<FadeCurveEditor *>(e); }, {"curve"}, "fadePlot", false},
        {"gainEnvelope", [](CustomEditor *e) { return qobject_cast<GainEnvelopeEditor *>(e); }, {"envelope"},
         "envelopePlot", false},
        {"parametricEq", [](CustomEditor *e) { return qobject_cast<ParametricEqEditor *>(e); }, {}, "eqPlot", true},
        {"fftFilter", [](CustomEditor *e) { return qobject_cast<FftFilterEditor *>(e); }, {"response"}, "fftPlot",
         true},
        {"noiseReduction", [](CustomEditor *e) { return qobject_cast<NoiseReductionEditor *>(e); },
         {"noisePrint", "noiseOnly", "fftSize"}, "nrPlot", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        MemoryBinding binding(QString::fromLatin1(c.id), nullptr);
        std::unique_ptr<CustomEditor> editor(createCustomEditor(&binding, services(), nullptr));
        ASSERT_TRUE(editor);
        EXPECT_TRUE(c.is(editor.get()));
        EXPECT_EQ(editor->coveredParameters(), c.covered);
        auto *plot = editor->findChild<PlotWidget *>(QLatin1String(c.plot));
        ASSERT_TRUE(plot);
        EXPECT_EQ(editor->findChildren<PlotWidget *>().size(), 1);
        EXPECT_EQ(editor->findChild<FxSpectrumPlot *>(), c.spectral ? plot : nullptr);
        EXPECT_EQ(bool(qobject_cast<FadeCurvePlot *>(plot)), QByteArray(c.plot) == "fadePlot");
        EXPECT_EQ(bool(qobject_cast<GainEnvelopePlot *>(plot)), QByteArray(c.plot) == "envelopePlot");
        EXPECT_EQ(bool(qobject_cast<ParametricEqPlot *>(plot)), QByteArray(c.plot) == "eqPlot");
        EXPECT_EQ(bool(qobject_cast<FftFilterPlot *>(plot)), QByteArray(c.plot) == "fftPlot");
        EXPECT_EQ(bool(qobject_cast<NoisePrintPlot *>(plot)), QByteArray(c.plot) == "nrPlot");
    }
}

TEST_F(EffectEditors, TheFadeCurveShowsTheStoredShapeAndDrawsItsGain)
{
    Shown s = show(QStringLiteral("fadeOut"));
    auto *curve = child<ui::SegmentedControl>(s.editor, "fadeCurve");
    auto *plot = child<FadeCurvePlot>(s.editor, "fadePlot");
    ASSERT_EQ(curve->count(), 4);
    EXPECT_EQ(curve->segment(3).text, QStringLiteral("S-Curve"));
    EXPECT_EQ(plot->caption(), QStringLiteral("Gain over the fade-out"));
    for (const auto &[stored, shown] : QList<std::pair<double, int>>{{2.6, 3}, {-1.0, 0}, {9.0, 3}, {1.0, 1}}) {
        s.binding->setState({{{QStringLiteral("curve"), stored}}, {}, {}}, QString());
        EXPECT_EQ(curve->currentIndex(), shown) << stored;
        EXPECT_EQ(plot->curve(), shown) << stored;
    }
    curve->select(2);
    EXPECT_EQ(s.binding->value(QStringLiteral("curve")), 2.0) << "a chosen segment is written";

    // A linear fade-out falls in a straight line from 100% at the start to 0% at the end:
    // at a quarter of the way the gain is 75%, on the line drawn in the accent colour.
    curve->select(0);
    const QImage image = plot->grab().toImage();
    const QRectF area = plot->plotRect();
    const QPointF onLine(area.left() + 0.25 * area.width(), area.bottom() - 0.75 * area.height());
    const QColor line = image.pixelColor(pixel(onLine));
    const QColor above = image.pixelColor(pixel(onLine - QPointF(0, 12)));
    EXPECT_LE(std::abs(line.red() - Theme::color(Theme::accent).red())
                  + std::abs(line.green() - Theme::color(Theme::accent).green())
                  + std::abs(line.blue() - Theme::color(Theme::accent).blue()),
              40)
        << line.name().toStdString();
    EXPECT_NE(line, above) << "above the line is the plot's background";
}

TEST_F(EffectEditors, EnvelopePointsAreAddedMovedAndDeletedWithTheMouse)
{
    Shown s = show(QStringLiteral("gainEnvelope"));
    auto *plot = child<GainEnvelopePlot>(s.editor, "envelopePlot");
    auto *info = child<QLabel>(s.editor, "envelopeInfo");
    auto *reset = child<QPushButton>(s.editor, "envelopeReset");
    EXPECT_EQ(info->text(), QStringLiteral("No points: the gain stays at 0 dB. Click on the graph to add one."));
    EXPECT_FALSE(reset->isEnabled());
    const QRectF area = plot->plotRect();
    const auto at = [&](double x, double dB) {
        return QPoint(int(std::lround(area.left() + x * area.width())),
                      int(std::lround(area.bottom() - (dB + 60.0) / 72.0 * area.height())));
    };
    const auto expected = [&](QPoint p) {
        return QPointF((p.x() - area.left()) / area.width(), valueAt(area, p.y(), -60.0, 12.0));
    };

    // A click adds a point where it lands.
    const QPoint first = at(0.3, -6.0);
    QTest::mouseClick(plot, Qt::LeftButton, {}, first);
    QList<QPointF> points = s.binding->points(kEnvelope);
    ASSERT_EQ(points.size(), 1);
    EXPECT_NEAR(points[0].x(), expected(first).x(), 1e-12);
    EXPECT_NEAR(points[0].y(), expected(first).y(), 1e-12);
    EXPECT_EQ(info->text(), QStringLiteral("1 point"));
    EXPECT_TRUE(reset->isEnabled());

    // A second to its right; then the first dragged past it stops at its x, and to the
    // bottom line it is stored as silence though drawn at -60 dB.
    const QPoint second = at(0.6, 0.0);
    QTest::mouseClick(plot, Qt::LeftButton, {}, second);
    EXPECT_EQ(info->text(), QStringLiteral("2 points"));
    drag(plot, pixel(plot->handlePosition(0)), QPoint(int(area.right()) - 2, int(area.bottom()) + 30));
    points = s.binding->points(kEnvelope);
    ASSERT_EQ(points.size(), 2);
    EXPECT_EQ(points[0].x(), points[1].x()) << "stopped at its right neighbour";
    EXPECT_EQ(points[0].y(), -96.0);
    EXPECT_NEAR(plot->handlePosition(0).y(), area.bottom(), 1e-9);

    // The first point cannot go left of the start.
    drag(plot, pixel(plot->handlePosition(0)), QPoint(int(area.left()) - 30, at(0, -12.0).y()));
    EXPECT_EQ(s.binding->points(kEnvelope)[0].x(), 0.0);

    // A click at the x of a point puts the new one after it.
    const QPoint same(pixel(plot->handlePosition(1)).x(), at(0, -30.0).y());
    const double x1 = s.binding->points(kEnvelope)[1].x();
    QTest::mouseClick(plot, Qt::LeftButton, {}, same);
    points = s.binding->points(kEnvelope);
    ASSERT_EQ(points.size(), 3);
    EXPECT_NEAR(points[2].y(), expected(same).y(), 1e-12) << "after the point at the same x";
    EXPECT_NEAR(points[2].x(), (same.x() - area.left()) / area.width(), 1e-12);
    EXPECT_NEAR(points[1].x(), x1, 1e-12);

    // A right click deletes; Reset removes all.
    QTest::mouseClick(plot, Qt::RightButton, {}, pixel(plot->handlePosition(0)));
    EXPECT_EQ(s.binding->points(kEnvelope).size(), 2);
    reset->click();
    EXPECT_TRUE(s.binding->points(kEnvelope).isEmpty());
    EXPECT_FALSE(reset->isEnabled());
}

TEST_F(EffectEditors, InATrackRackEveryDragIsOneUndoStepWithItsTitle)
{
    Multitrack m = multitrack();
    model::Session *model = m.model();

    auto *envelope = qobject_cast<GainEnvelopeEditor *>(trackSlotEditor(m, QStringLiteral("gainEnvelope")));
    ASSERT_TRUE(envelope);
    auto *envelopePlot = child<GainEnvelopePlot>(envelope, "envelopePlot");
    const QRectF area = envelopePlot->plotRect();
    int steps = model->historyIndex();
    drag(envelopePlot, pixel(area.center()), pixel(area.center() + QPointF(40, 20)));
    EXPECT_EQ(model->historyIndex(), steps + 1);
    EXPECT_EQ(model->undoText(), QStringLiteral("Add Envelope Point"));
    drag(envelopePlot, pixel(envelopePlot->handlePosition(0)), pixel(area.center() - QPointF(40, 20)));
    EXPECT_EQ(model->historyIndex(), steps + 2);
    EXPECT_EQ(model->undoText(), QStringLiteral("Move Envelope Point"));
    closeEffectWindows();

    auto *eq = qobject_cast<ParametricEqEditor *>(trackSlotEditor(m, QStringLiteral("parametricEq")));
    ASSERT_TRUE(eq);
    auto *eqPlot = child<ParametricEqPlot>(eq, "eqPlot");
    steps = model->historyIndex();
    const QPoint handle = pixel(eqPlot->handlePosition(3));
    drag(eqPlot, handle, handle + QPoint(30, -25));
    EXPECT_EQ(model->historyIndex(), steps + 1);
    EXPECT_EQ(model->undoText(), QStringLiteral("Move EQ Band 4"));
    closeEffectWindows();

    auto *fft = qobject_cast<FftFilterEditor *>(trackSlotEditor(m, QStringLiteral("fftFilter")));
    ASSERT_TRUE(fft);
    auto *fftPlot = child<FftFilterPlot>(fft, "fftPlot");
    steps = model->historyIndex();
    drag(fftPlot, pixel(fftPlot->plotRect().center()), pixel(fftPlot->plotRect().center() + QPointF(25, 15)));
    EXPECT_EQ(model->historyIndex(), steps + 1);
    EXPECT_EQ(model->undoText(), QStringLiteral("Add FFT Filter Point"));
}

TEST_F(EffectEditors, AnEqBandFollowsTheMouseAndTheWheel)
{
    Shown s = show(QStringLiteral("parametricEq"));
    auto *plot = child<ParametricEqPlot>(s.editor, "eqPlot");
    auto *readout = child<ui::ElidedLabel>(s.editor, "eqReadout");
    auto *range = child<QComboBox>(s.editor, "eqRange");
    ASSERT_EQ(plot->bandCount(), 8);
    EXPECT_EQ(readout->text(), QStringLiteral("Drag a band. Wheel: Q. Double-click: on / off. Right-click: type."));
    const QRectF area = plot->plotRect();
    EXPECT_EQ(plot->xMax(), 20000.0);

    // Band 5 (a peak at 1500 Hz) pressed on its handle and dropped 60 pixels right and 40 up:
    // frequency and gain come from where the handle's centre lands, rounded to 3 digits and
    // 0.1 dB.
    const QPointF centre = plot->handlePosition(4);
    const QPoint press = pixel(centre);
    const QPoint drop = press + QPoint(60, -40);
    drag(plot, press, drop);
    const QPointF landed = QPointF(drop) - (QPointF(press) - centre);
    const double hz = threeDigits(hzAt(area, landed.x(), 20000.0));
    const double dB = std::round(valueAt(area, landed.y(), -24.0, 24.0) * 10.0) / 10.0;
    EXPECT_EQ(s.binding->value(QStringLiteral("band5Frequency")), hz);
    EXPECT_EQ(s.binding->value(QStringLiteral("band5Gain")), dB);
    EXPECT_GT(dB, 0.0);
    EXPECT_EQ(plot->selectedBand(), 4);
    EXPECT_EQ(readout->text(), QStringLiteral("Band 5: Peak  %1  %2  Q 1.00")
                                   .arg(frequencyText(hz), signedDbText(dB, 1)));

    // A wheel step up multiplies Q by 1.15 to three digits, one down divides it again.
    wheel(plot, pixel(plot->handlePosition(4)), 120);
    EXPECT_DOUBLE_EQ(s.binding->value(QStringLiteral("band5Q")), 1.15);
    EXPECT_TRUE(readout->text().endsWith(QStringLiteral("Q 1.15")));
    wheel(plot, pixel(plot->handlePosition(4)), 120);
    EXPECT_DOUBLE_EQ(s.binding->value(QStringLiteral("band5Q")), 1.32) << "1.3225 to three digits";
    wheel(plot, pixel(plot->handlePosition(4)), -120);
    EXPECT_DOUBLE_EQ(s.binding->value(QStringLiteral("band5Q")), 1.15) << "1.1478 to three digits";
    EXPECT_TRUE(readout->text().endsWith(QStringLiteral("Q 1.15")));

    // The low-pass band 8 switched on from the menu; dragged, it keeps its gain at 0 and
    // its handle on the 0 dB line.
    ui::panels::dialogHooks().chooseMenuAction = [](QMenu *menu) {
        EXPECT_EQ(menu->objectName(), QStringLiteral("eqBandMenu"));
        return menu->findChild<QAction *>(QStringLiteral("eqBandEnabled"));
    };
    QTest::mouseClick(plot, Qt::RightButton, {}, pixel(plot->handlePosition(7)));
    EXPECT_EQ(s.binding->value(QStringLiteral("band8Enabled")), 1.0);
    const QPointF lowPass = plot->handlePosition(7);
    drag(plot, pixel(lowPass), pixel(lowPass) + QPoint(-80, -50));
    EXPECT_EQ(s.binding->value(QStringLiteral("band8Gain")), 0.0);
    EXPECT_LT(s.binding->value(QStringLiteral("band8Frequency")), 18000.0);
    EXPECT_NEAR(plot->handlePosition(7).y(), area.bottom() - 0.5 * area.height(), 1e-9);
    EXPECT_TRUE(readout->text().startsWith(QStringLiteral("Band 8: Low-Pass  ")));
    EXPECT_FALSE(readout->text().contains(QStringLiteral(" dB")));

    // A double click switches band 8 off again.
    QTest::mouseDClick(plot, Qt::LeftButton, {}, pixel(plot->handlePosition(7)));
    EXPECT_EQ(s.binding->value(QStringLiteral("band8Enabled")), 0.0);
    EXPECT_TRUE(readout->text().endsWith(QStringLiteral("(off)")));

    // The ±12 dB range puts ticks every 3 dB.
    range->setCurrentIndex(1);
    EXPECT_EQ(plot->yMin(), -12.0);
    EXPECT_EQ(plot->yTicks().size(), 9);
}

TEST_F(EffectEditors, TheEqAxisEndsBelowHalfTheRate)
{
    for (const auto &[rate, top] : QList<std::pair<int, double>>{{32000, 15680.0}, {44100, 20000.0}, {0, 20000.0}}) {
        MemoryBinding binding(QStringLiteral("parametricEq"), nullptr);
        binding.setFormat(rate, 2);
        ParametricEqPlot plot(&binding, nullptr);
        plot.setParams(binding.state(), rate);
        EXPECT_EQ(plot.xMax(), top) << rate;
    }
}

TEST_F(EffectEditors, FftFilterPointsFollowTheMouseWithoutChangingOrder)
{
    Shown s = show(QStringLiteral("fftFilter"));
    auto *plot = child<FftFilterPlot>(s.editor, "fftPlot");
    auto *readout = child<ui::ElidedLabel>(s.editor, "fftReadout");
    auto *range = child<QComboBox>(s.editor, "fftRange");
    const QRectF area = plot->plotRect();
    const QString hint = QStringLiteral("Click to add a point. Drag to move it. Double-click or right-click deletes it.");
    EXPECT_EQ(readout->text(), hint);

    // With no points the drawn curve lies flat on 0 dB and the designed kernel passes
    // every frequency unchanged.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !plot->responseTable().empty(); }, 2000));
    for (float level : plot->responseTable())
        ASSERT_NEAR(level, 0.0f, 1e-3);
    const double zeroY = area.bottom() - 0.5 * area.height();
    EXPECT_NEAR(plot->drawnCurve().first().y(), zeroY, 1e-9);
    EXPECT_NEAR(plot->drawnCurve().last().y(), zeroY, 1e-9);

    // A click stores the point under the mouse: 3 digits of frequency, 0.1 dB of gain.
    const QPoint a(int(area.left() + area.width() * 0.55), int(area.top() + area.height() * 0.7));
    QTest::mouseClick(plot, Qt::LeftButton, {}, a);
    QList<QPointF> points = s.binding->points(kResponse);
    ASSERT_EQ(points.size(), 1);
    EXPECT_EQ(points[0].x(), threeDigits(hzAt(area, a.x(), 20000.0)));
    EXPECT_EQ(points[0].y(), std::round(valueAt(area, a.y(), -24.0, 24.0) * 10.0) / 10.0);

    // A second point to its left; dragged far to the right it stops 0.05 % short of the first.
    const QPoint b(int(area.left() + area.width() * 0.3), int(area.top() + area.height() * 0.3));
    QTest::mouseClick(plot, Qt::LeftButton, {}, b);
    drag(plot, pixel(plot->handlePosition(0)), QPoint(int(area.right()) - 3, b.y()));
    points = s.binding->points(kResponse);
    ASSERT_EQ(points.size(), 2);
    EXPECT_DOUBLE_EQ(points[0].x(), points[1].x() / 1.0005);
    QTest::mouseMove(plot, pixel(plot->handlePosition(1)));
    EXPECT_EQ(readout->text(), QStringLiteral("%1  %2").arg(frequencyText(points[1].x()), signedDbText(points[1].y(), 1)));

    // Dragged more than 40 pixels below the plot the point is out of the list; back inside it
    // returns; released out there it is gone.
    const QPoint grab = pixel(plot->handlePosition(1));
    QTest::mousePress(plot, Qt::LeftButton, {}, grab);
    QTest::mouseMove(plot, QPoint(grab.x(), int(area.bottom()) + 60));
    EXPECT_EQ(s.binding->points(kResponse).size(), 1);
    QTest::mouseMove(plot, grab);
    EXPECT_EQ(s.binding->points(kResponse).size(), 2);
    QTest::mouseMove(plot, QPoint(grab.x(), int(area.bottom()) + 60));
    QTest::mouseRelease(plot, Qt::LeftButton, {}, QPoint(grab.x(), int(area.bottom()) + 60));
    EXPECT_EQ(s.binding->points(kResponse).size(), 1);

    // A user's double click reaches the plot as Qt makes it of two presses: press, release,
    // double click, release. It is driven through the window for that; QTest's double click
    // on a widget sends the double-click event alone, with no press to add a point.
    QWindow *window = plot->window()->windowHandle();
    ASSERT_TRUE(window);
    const auto inWindow = [plot](QPoint at) { return plot->mapTo(plot->window(), at); };

    // A double click on empty space leaves one new point; on a point it deletes it.
    const QPoint c(int(area.left() + area.width() * 0.8), int(area.top() + area.height() * 0.5));
    QTest::mouseDClick(window, Qt::LeftButton, {}, inWindow(c));
    EXPECT_EQ(s.binding->points(kResponse).size(), 2);
    QTest::mouseDClick(window, Qt::LeftButton, {}, inWindow(pixel(plot->handlePosition(1))));
    EXPECT_EQ(s.binding->points(kResponse).size(), 1);

    // A point added by a click, then double-clicked by the events' times later than the
    // double-click interval (QTest spaces its clicks so, however fast they are handled): that
    // double click is one of its own and deletes the point.
    const QPoint d(int(area.left() + area.width() * 0.8), int(area.top() + area.height() * 0.4));
    QTest::mouseClick(window, Qt::LeftButton, {}, inWindow(d));
    EXPECT_EQ(s.binding->points(kResponse).size(), 2);
    QTest::mouseDClick(window, Qt::LeftButton, {}, inWindow(pixel(plot->handlePosition(1))));
    EXPECT_EQ(s.binding->points(kResponse).size(), 1);

    // Where the window system sends the second press as well (press, release, press, double
    // click, release), that press opens a drag on the point; the double click ends it and
    // deletes the point, which a move before the release does not bring back.
    QTest::mouseClick(window, Qt::LeftButton, {}, inWindow(d));
    ASSERT_EQ(s.binding->points(kResponse).size(), 2);
    const QPointF at = plot->handlePosition(1);
    const auto send = [plot](QEvent::Type type, QPointF pos, Qt::MouseButtons buttons, quint64 stamp) {
        QMouseEvent event(type, pos, plot->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
        event.setTimestamp(stamp);
        QApplication::sendEvent(plot, &event);
    };
    const quint64 t = 10'000'000; // later than any click above, by the events' own times
    send(QEvent::MouseButtonPress, at, Qt::LeftButton, t);
    send(QEvent::MouseButtonRelease, at, Qt::NoButton, t + 40);
    send(QEvent::MouseButtonPress, at, Qt::LeftButton, t + 120);
    send(QEvent::MouseButtonDblClick, at, Qt::LeftButton, t + 120);
    send(QEvent::MouseMove, at + QPointF(15, -10), Qt::LeftButton, t + 150);
    send(QEvent::MouseButtonRelease, at + QPointF(15, -10), Qt::NoButton, t + 170);
    EXPECT_EQ(s.binding->points(kResponse).size(), 1);
    EXPECT_FALSE(plot->isDragging());

    // A point at -40 dB stored from elsewhere takes the graph down to -48 dB, ticks every 12;
    // one at -120 dB to -96 dB. The designed response follows the points: the kernel of a
    // flat -40 dB curve is -40 dB at every bin.
    s.binding->setPoints(kResponse, {QPointF(1000.0, -40.0)});
    EXPECT_EQ(range->currentIndex(), 1);
    EXPECT_EQ(plot->yMin(), -48.0);
    EXPECT_EQ(plot->yTicks().first(), -48.0);
    EXPECT_EQ(plot->yTicks()[1], -36.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !plot->isResponsePending(); }, 2000));
    EXPECT_NEAR(plot->responseTable()[plot->responseTable().size() / 4], -40.0f, 0.1f);
    s.binding->setPoints(kResponse, {QPointF(1000.0, -120.0)});
    EXPECT_EQ(range->currentIndex(), 2);

    child<QPushButton>(s.editor, "fftReset")->click();
    EXPECT_TRUE(s.binding->points(kResponse).isEmpty());
}

TEST_F(EffectEditors, FftFilterSizeAndRateComeFromTheInstance)
{
    struct Case {
        int rate;
        double sizeIndex;
        double top;
        int size;
    };
    for (const Case &c : {Case{22050, 2.0, 10804.5, 2048}, Case{96000, 0.0, 20000.0, 512}, Case{48000, 40.0, 20000.0, 2048}}) {
        SCOPED_TRACE(c.rate);
        MemoryBinding binding(QStringLiteral("fftFilter"), nullptr);
        binding.setFormat(c.rate, 2);
        binding.setState({{{QStringLiteral("fftSize"), c.sizeIndex}}, {}, {}}, QString());
        FftFilterEditor editor(&binding, services(), nullptr);
        auto *plot = child<FftFilterPlot>(&editor, "fftPlot");
        EXPECT_EQ(plot->xMax(), c.top);
        EXPECT_EQ(plot->designSize(), c.size);
    }
}

TEST_F(EffectEditors, NoiseReductionCapturesThePrintOfTheSelection)
{
    const QString noise = file(QStringLiteral("noise.wav"));
    int exitCode = -1;
    test::runTool(QStringLiteral("sox"),
                  {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
                   QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), noise, QStringLiteral("synth"),
                   QStringLiteral("1"), QStringLiteral("whitenoise"), QStringLiteral("vol"), QStringLiteral("0.1")},
                  &exitCode);
    ASSERT_EQ(exitCode, 0);

    Shown s = show(QStringLiteral("noiseReduction"));
    auto *editor = qobject_cast<NoiseReductionEditor *>(s.editor);
    auto *capture = child<QPushButton>(editor, "nrCapture");
    auto *clear = child<QPushButton>(editor, "nrClear");
    auto *info = child<ui::ElidedLabel>(editor, "nrInfo");
    auto *plot = child<NoisePrintPlot>(editor, "nrPlot");
    EXPECT_EQ(info->text(), QStringLiteral("No noise print captured"));
    EXPECT_FALSE(capture->isEnabled());
    EXPECT_EQ(capture->toolTip(), QStringLiteral("Open an audio file in the Waveform editor first."));
    EXPECT_FALSE(clear->isEnabled());

    services::WaveItem *item = openWave(noise);
    ASSERT_TRUE(item);
    EXPECT_EQ(capture->toolTip(), QStringLiteral("Select a stretch that holds only the noise first."));
    item->selection()->setRange({4410, 22050});
    ASSERT_TRUE(capture->isEnabled());
    EXPECT_EQ(capture->toolTip(), QStringLiteral("Capture the noise print from the selection of the active file"));

    capture->click();
    EXPECT_TRUE(editor->isCapturing());
    EXPECT_FALSE(capture->isEnabled());
    EXPECT_EQ(capture->toolTip(), QStringLiteral("Capturing the noise print..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->isCapturing(); }, 30000));
    EXPECT_EQ(info->text(), QStringLiteral("Captured: 2048-point FFT, 44100 Hz, 2 channels"));
    EXPECT_TRUE(clear->isEnabled());
    EXPECT_TRUE(plot->hasLevels());
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
    dsp::NoisePrint stored;
    ASSERT_TRUE(dsp::NoisePrint::fromBytes(s.binding->data(QStringLiteral("noisePrint")), &stored, nullptr));
    EXPECT_EQ(stored.sampleRate, 44100);
    EXPECT_EQ(stored.channelCount(), 2);

    // Reduction 60 dB over a -40 dB floor leaves the print 40 dB down; 10 dB, 10 dB down.
    const QRectF area = plot->plotRect();
    const double perDb = area.height() / 140.0;
    for (const auto &[reduction, down] : QList<std::pair<double, double>>{{60.0, 40.0}, {10.0, 10.0}}) {
        s.binding->setValue(QStringLiteral("reduction"), reduction);
        const int column = int(plot->printCurve().size() / 2);
        EXPECT_NEAR(plot->afterCurve()[column].y() - plot->printCurve()[column].y(), down * perDb, 1e-6) << reduction;
    }

    // The switches of the second row write their parameters as their own edits.
    child<QCheckBox>(editor, "nrNoiseOnly")->click();
    EXPECT_EQ(s.binding->value(QStringLiteral("noiseOnly")), 1.0);
    core::ParamValues beyond = s.binding->state();
    beyond.numbers.insert(QStringLiteral("fftSize"), 40.0);
    s.binding->setState(beyond, QString());
    EXPECT_EQ(child<QComboBox>(editor, "nrFftSize")->currentIndex(), child<QComboBox>(editor, "nrFftSize")->count() - 1);

    // A blob that is no print says so and can still be removed.
    s.binding->setData(QStringLiteral("noisePrint"), QByteArray("not a print"));
    EXPECT_EQ(info->text(), QStringLiteral("The stored noise print cannot be read"));
    EXPECT_FALSE(plot->hasLevels());
    clear->click();
    EXPECT_TRUE(s.binding->data(QStringLiteral("noisePrint")).isEmpty());
    // Apply would still fill in the capture made for this file, and the window says so.
    EXPECT_EQ(info->text(), QStringLiteral("Latest capture: 2048-point FFT, 44100 Hz, 2 channels"));
    EXPECT_TRUE(plot->hasLevels());
    EXPECT_FALSE(clear->isEnabled());
}

// A print captured by the command (Shift+P), not through the window: while the effect stores
// none, the window shows the print Apply fills in for the active file, by its name, and a
// print stored in the effect takes its place. A track's rack is given no captured print and
// shows none.
TEST_F(EffectEditors, WhileTheEffectStoresNoPrintTheWindowShowsThePrintApplyUses)
{
    const auto makeNoise = [this](const QString &name, const char *rate) {
        const QString path = file(name);
        int exitCode = -1;
        test::runTool(QStringLiteral("sox"),
                      {QStringLiteral("-n"), QStringLiteral("-r"), QLatin1String(rate), QStringLiteral("-c"),
                       QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), path, QStringLiteral("synth"),
                       QStringLiteral("1"), QStringLiteral("pinknoise"), QStringLiteral("vol"), QStringLiteral("0.1")},
                      &exitCode);
        EXPECT_EQ(exitCode, 0);
        return path;
    };
    const QString first = makeNoise(QStringLiteral("room.wav"), "44100");
    const QString second = makeNoise(QStringLiteral("hall.wav"), "32000");
    services::EffectApplier *applier = session->effectApplier();
    const auto captureByCommand = [&](services::WaveItem *item) {
        item->selection()->setRange({2000, 20000});
        const core::Id before = applier->lastNoisePrintId();
        ASSERT_GT(applier->captureNoisePrint(item), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return applier->lastNoisePrintId() != before; }, 30000));
    };

    Shown s = show(QStringLiteral("noiseReduction"));
    auto *info = child<ui::ElidedLabel>(s.editor, "nrInfo");
    auto *plot = child<NoisePrintPlot>(s.editor, "nrPlot");
    services::WaveItem *room = openWave(first);
    ASSERT_TRUE(room);
    EXPECT_EQ(info->text(), QStringLiteral("No noise print captured"));
    EXPECT_FALSE(plot->hasLevels());

    captureByCommand(room);
    EXPECT_EQ(info->text(), QStringLiteral("Latest capture: 2048-point FFT, 44100 Hz, 1 channel"));
    EXPECT_FALSE(info->toolTip().isEmpty());
    ASSERT_TRUE(plot->hasLevels());
    // The curve drawn is the captured print's: at 1 kHz it stands at the level of the bins
    // there, read back from the plot's pixels.
    const dsp::NoisePrint roomPrint = applier->noisePrint(applier->noisePrintFor(room));
    const QRectF area = plot->plotRect();
    const double x = columnOf(area, 1000.0, plot->xMax());
    const auto column = std::min_element(plot->printCurve().cbegin(), plot->printCurve().cend(),
                                         [x](QPointF a, QPointF b) { return std::fabs(a.x() - x) < std::fabs(b.x() - x); });
    ASSERT_NE(column, plot->printCurve().cend());
    const int bin = int(std::lround(hzAt(area, column->x(), plot->xMax()) * roomPrint.fftSize / 44100.0));
    double low = 0.0, high = -200.0;
    for (int near = bin - 1; near <= bin + 1; ++near) {
        low = std::min(low, double(roomPrint.levelDb(0, near)));
        high = std::max(high, double(roomPrint.levelDb(0, near)));
    }
    const double shown = valueAt(area, column->y(), -140.0, 0.0);
    EXPECT_GE(shown, low - 0.5);
    EXPECT_LE(shown, high + 0.5);

    // Another file captured since: the first still has its own, which Apply takes for it.
    services::WaveItem *hall = openWave(second);
    ASSERT_TRUE(hall);
    captureByCommand(hall);
    EXPECT_EQ(info->text(), QStringLiteral("Latest capture: 2048-point FFT, 32000 Hz, 1 channel"));
    session->setActiveItem(room);
    EXPECT_EQ(info->text(), QStringLiteral("This file's capture: 2048-point FFT, 44100 Hz, 1 channel"));

    // A print stored in the effect is the one it shows.
    s.binding->setData(QStringLiteral("noisePrint"), applier->noisePrint(applier->noisePrintFor(hall)).toBytes());
    EXPECT_EQ(info->text(), QStringLiteral("Captured: 2048-point FFT, 32000 Hz, 1 channel"));
    EXPECT_TRUE(info->toolTip().isEmpty());

    // A track's rack plays with what it stores: no captured print stands in there.
    class TrackBinding : public MemoryBinding
    {
    public:
        using MemoryBinding::MemoryBinding;
        QString contextName() const override { return QStringLiteral("track:1"); }
    };
    Shown track = show(QStringLiteral("noiseReduction"), 48000, std::make_unique<TrackBinding>(QStringLiteral("noiseReduction"), nullptr));
    EXPECT_EQ(child<ui::ElidedLabel>(track.editor, "nrInfo")->text(), QStringLiteral("No noise print captured"));
    EXPECT_FALSE(child<NoisePrintPlot>(track.editor, "nrPlot")->hasLevels());
}

TEST_F(EffectEditors, ANoisePrintOfTwoChannelsShowsTheirMeanPower)
{
    // A print of 64-point frames whose bins 4..12 (3 to 9 kHz) hold in one channel ten
    // times the power of the other: the mean power is 5.5 times the lower one, 7.404 dB
    // above it, not the mean of the two levels.
    dsp::NoisePrint print;
    print.sampleRate = 48000;
    print.fftSize = 64;
    print.frames = 100;
    print.magnitudes.assign(2, std::vector<float>(33, 0.0f));
    print.variances.assign(2, std::vector<float>(33, 0.0f));
    for (int bin = 4; bin <= 12; ++bin) {
        print.magnitudes[0][size_t(bin)] = 0.01f;
        print.magnitudes[1][size_t(bin)] = float(0.01 * std::sqrt(10.0));
    }
    const QByteArray bytes = print.toBytes();
    ASSERT_FALSE(bytes.isEmpty());
    MemoryBinding binding(QStringLiteral("noiseReduction"), nullptr);
    binding.setData(QStringLiteral("noisePrint"), bytes);
    NoiseReductionEditor editor(&binding, services(), nullptr);
    editor.resize(500, 260);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    auto *plot = child<NoisePrintPlot>(&editor, "nrPlot");
    ASSERT_TRUE(plot->hasLevels());
    const double expected = print.levelDb(0, 8) + 10.0 * std::log10(5.5);
    const QRectF area = plot->plotRect();
    const double x = area.left() + area.width() * std::log(6000.0 / 20.0) / std::log(1000.0);
    const auto column = std::min_element(plot->printCurve().cbegin(), plot->printCurve().cend(),
                                         [x](QPointF a, QPointF b) { return std::fabs(a.x() - x) < std::fabs(b.x() - x); });
    ASSERT_NE(column, plot->printCurve().cend());
    EXPECT_NEAR(column->y(), area.bottom() - (expected + 140.0) / 140.0 * area.height(), 1e-3);
    // Silent bins show -144 dB: below the axis, on the bottom line.
    EXPECT_NEAR(plot->printCurve().first().y(), area.bottom(), 1e-9);
    EXPECT_TRUE(child<ui::ElidedLabel>(&editor, "nrInfo")->text().endsWith(QStringLiteral("2 channels")));

    MemoryBinding bare(QStringLiteral("adaptiveNoiseReduction"), nullptr);
    NoiseReductionEditor fewer(&bare, services(), nullptr);
    EXPECT_EQ(fewer.coveredParameters(), (QStringList{QStringLiteral("noiseOnly"), QStringLiteral("fftSize")}));
}

// A state that names none of the editor's values shows the ones the effect renders with: the
// 2048-point FFT, 20 dB of reduction above a -40 dB floor.
TEST_F(EffectEditors, NoiseReductionValuesTheStateLacksShowAtTheirDefaults)
{
    MemoryBinding binding(QStringLiteral("noiseReduction"), nullptr);
    binding.setState(core::ParamValues(), QString());
    NoiseReductionEditor editor(&binding, services(), nullptr);
    auto *size = child<QComboBox>(&editor, "nrFftSize");
    ASSERT_TRUE(size);
    EXPECT_EQ(size->currentText(), QStringLiteral("2048"));
    auto *plot = child<NoisePrintPlot>(&editor, "nrPlot");
    EXPECT_EQ(plot->reduction(), 20.0);
    EXPECT_EQ(plot->spectralFloor(), -40.0);
}

TEST_F(EffectEditors, TheSpectralEditorsDrawTheSpectrumTheyAreHanded)
{
    handSpectrum(-30.0f);
    for (const char *id : {"parametricEq", "fftFilter", "noiseReduction"}) {
        SCOPED_TRACE(id);
        Shown s = show(QString::fromLatin1(id));
        auto *plot = s.editor->findChild<FxSpectrumPlot *>();
        ASSERT_TRUE(plot);
        ASSERT_TRUE(QTest::qWaitFor([&] { return plot->hasSpectrum(); }, 2000)) << "read on the editor's tick";
        // The EQ and FFT filter map the spectrum onto -96..0 dB, noise reduction onto its axis
        // of -140..0 dB: -30 dB lies 66/96 or 110/140 of the height above the bottom.
        const QRectF area = plot->plotRect();
        const double share = QString::fromLatin1(id) == QLatin1String("noiseReduction") ? 110.0 / 140.0 : 66.0 / 96.0;
        const double y = area.bottom() - share * area.height();
        EXPECT_NEAR(plot->spectrumPoints()[5].y(), y, 1e-6);
        // The area under it is filled: a pixel below the line differs from one above it.
        const QImage image = plot->grab().toImage();
        const int column = int(area.left() + 6);
        EXPECT_NE(image.pixelColor(column, int(y) + 6), image.pixelColor(column, int(y) - 6));
    }
}
