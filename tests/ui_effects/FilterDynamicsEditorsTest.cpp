// The drawn editors of the graphic equalizers, the notch and scientific filters, the
// de-hummer, the compressor and gate, the limiter and the multiband compressor: each found by
// its object name, its axes and curves checked against numbers worked out by hand, driven
// with the mouse and checked on the values the binding holds; in a track's rack every drag is
// one undo step, and the editors that show meters read the processor the fake device runs.
#include "EditorTestKit.h"

#include "model/Session.h"
#include "services/live/TransportService.h"
#include "ui/kit/PropertyBus.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/panels/effects/DeHummerEditor.h"
#include "ui/panels/effects/DynamicsEditors.h"
#include "ui/panels/effects/FilterResponseEditor.h"
#include "ui/panels/effects/GraphicEqEditor.h"
#include "ui/panels/effects/MoreGrMeter.h"
#include "ui/panels/effects/MultibandBandsEditor.h"
#include "ui/panels/framework/ValueTexts.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include <cmath>

using namespace cv;
using namespace cv::ui::panels;
using namespace cv::test;

namespace {

const double kRoot2 = std::sqrt(2.0);

struct FilterDynamicsEditors : ::testing::Test, test::EditorHarness {
    // A binding whose readouts the test sets.
    static std::unique_ptr<MemoryBinding> withReadouts(const QString &effectId)
    {
        return std::make_unique<GestureLog>(effectId, nullptr);
    }
    static void setReadout(const Shown &s, const QString &name, double value)
    {
        static_cast<GestureLog *>(s.binding.get())->readouts.insert(name, value);
    }
};

// The curve point whose column is nearest to x.
QPointF curvePointAt(const QPolygonF &curve, double x)
{
    return *std::min_element(curve.cbegin(), curve.cend(),
                             [x](QPointF a, QPointF b) { return std::fabs(a.x() - x) < std::fabs(b.x() - x); });
}

} // namespace

TEST_F(FilterDynamicsEditors, TheRegistryServesEachEffectItsEditor)
{
    struct Case {
        const char *id;
        std::function<bool(CustomEditor *)> is;
        QStringList covered;
        bool showsMeters;
    };
    QStringList tenBands;
    for (int i = 1; i <= 10; ++i)
        tenBands.append(QStringLiteral("band%1").arg(i));
    const QList<Case> cases = {
        {"graphicEq10", [](CustomEditor *e) { return qobject_cast<GraphicEqEditor *>(e); }, tenBands, false},
        {"scientificFilter", [](CustomEditor *e) { return qobject_cast<FilterResponseEditor *>(e); }, {}, false},
        {"notchFilter", [](CustomEditor *e) { return qobject_cast<FilterResponseEditor *>(e); }, {}, false},
        {"deHummer", [](CustomEditor *e) { return qobject_cast<DeHummerEditor *>(e); }, {}, false},
        {"compressor", [](CustomEditor *e) { return qobject_cast<DynamicsCurveEditor *>(e); },
         {"externalSideChain"}, true},
        {"gate", [](CustomEditor *e) { return qobject_cast<DynamicsCurveEditor *>(e); }, {}, true},
        {"limiter", [](CustomEditor *e) { return qobject_cast<LimiterHistoryEditor *>(e); }, {}, true},
        {"multibandCompressor", [](CustomEditor *e) { return qobject_cast<MultibandBandsEditor *>(e); },
         {"band1Solo", "band1Bypass", "band2Solo", "band2Bypass", "band3Solo", "band3Bypass", "band4Solo",
          "band4Bypass"},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        MemoryBinding binding(QString::fromLatin1(c.id), nullptr);
        std::unique_ptr<CustomEditor> editor(createCustomEditor(&binding, services(), nullptr));
        ASSERT_TRUE(editor);
        EXPECT_TRUE(c.is(editor.get()));
        EXPECT_EQ(editor->coveredParameters(), c.covered);
        EXPECT_EQ(ui::bus::showsMeters.value(editor.get(), false), c.showsMeters);
    }
}

// ---- Graphic equalizer ----

TEST_F(FilterDynamicsEditors, GraphicEqBandsSitAtTheirCentresOnTheLogAxis)
{
    struct Case {
        const char *id;
        int count;
        double first;
        double second;
        double last;
    };
    // Octaves from 31.25 Hz, half octaves and third octaves from 25 Hz.
    for (const Case &c : {Case{"graphicEq10", 10, 31.25, 62.5, 16000.0},
                          Case{"graphicEq20", 20, 25.0, 25.0 * kRoot2, 25.0 * std::pow(2.0, 19.0 / 2.0)},
                          Case{"graphicEq30", 30, 25.0, 25.0 * std::pow(2.0, 1.0 / 3.0),
                               25.0 * std::pow(2.0, 29.0 / 3.0)}}) {
        SCOPED_TRACE(c.id);
        MemoryBinding binding(QString::fromLatin1(c.id), nullptr);
        GraphicEqBank bank(&binding, nullptr);
        ASSERT_EQ(bank.centres().size(), c.count);
        EXPECT_DOUBLE_EQ(bank.centres().first(), c.first);
        EXPECT_DOUBLE_EQ(bank.centres()[1], c.second);
        EXPECT_NEAR(bank.centres().last(), c.last, 1e-9);
        const double half = std::sqrt(c.second / c.first);
        EXPECT_NEAR(bank.xMin(), c.first / half, 1e-9);
        EXPECT_NEAR(bank.xMax(), c.last * half, 1e-6);
        EXPECT_EQ(bank.xTicks(), bank.centres());
        EXPECT_EQ(bank.yMin(), -24.0);
        EXPECT_EQ(bank.yMax(), 24.0);
    }
    // Ten bands: about 22.1 Hz to 22627 Hz.
    MemoryBinding ten(QStringLiteral("graphicEq10"), nullptr);
    GraphicEqBank bank(&ten, nullptr);
    EXPECT_NEAR(bank.xMin(), 22.097, 1e-3);
    EXPECT_NEAR(bank.xMax(), 22627.417, 1e-3);
}

TEST_F(FilterDynamicsEditors, AGraphicEqStrokeFillsTheBandsItSkipped)
{
    Shown s = show(QStringLiteral("graphicEq10"));
    auto *bank = child<GraphicEqBank>(s.editor, "geqBank");
    auto *readout = child<ui::ElidedLabel>(s.editor, "geqReadout");
    const QString hint = QStringLiteral("Drag across the sliders to draw a curve. Double-click resets a band.");
    EXPECT_EQ(readout->text(), hint);
    const QRectF area = bank->plotRect();
    const double low = 31.25 / kRoot2;
    const double high = 16000.0 * kRoot2;
    const auto column = [&](int band) { return columnOf(area, 31.25 * std::pow(2.0, band), high, low); };
    const auto row = [&](double dB) { return rowOf(area, dB, -24.0, 24.0); };

    // Pressed on band 2, then +6 dB there and -2 dB on band 6 in the next step: bands 3, 4
    // and 5 lie on the straight line between, +4, +2 and 0 dB.
    const QPoint press(int(std::lround(column(2))), int(std::lround(row(3.0))));
    QTest::mousePress(bank, Qt::LeftButton, {}, press);
    EXPECT_TRUE(bank->isDragging());
    bank->dragTo(QPointF(column(2), row(6.0)));
    bank->dragTo(QPointF(column(6) + 3.0, row(-2.0)));
    const double expected[10] = {0.0, 0.0, 6.0, 4.0, 2.0, 0.0, -2.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(s.binding->value(QStringLiteral("band%1").arg(i + 1)), expected[i]) << i;
    EXPECT_EQ(readout->text(), QStringLiteral("2.00 kHz: -2.0 dB"));

    // Back over band 5: it is drawn again, its neighbour 6 is kept.
    bank->dragTo(QPointF(column(5), row(10.0)));
    EXPECT_EQ(s.binding->value(QStringLiteral("band6")), 10.0);
    EXPECT_EQ(s.binding->value(QStringLiteral("band7")), -2.0);
    QTest::mouseRelease(bank, Qt::LeftButton, {}, pixel(QPointF(column(5), row(10.0))));
    EXPECT_FALSE(bank->isDragging());
    EXPECT_EQ(readout->text(), QStringLiteral("1.00 kHz: +10.0 dB"));

    // The equalizer's response passes through every slider at every band centre.
    for (int band : {2, 3, 5, 6, 8}) {
        const QPointF at = curvePointAt(bank->curve(), column(band));
        EXPECT_NEAR(valueAt(area, at.y(), -24.0, 24.0), expected[band] + (band == 5 ? 10.0 : 0.0), 0.35) << band;
    }

    // A double click resets the band; Flat resets all, and once flat writes nothing.
    QTest::mouseDClick(bank, Qt::LeftButton, {}, pixel(QPointF(column(2), row(12.0))));
    EXPECT_EQ(s.binding->value(QStringLiteral("band3")), 0.0);
    child<QPushButton>(s.editor, "geqFlat")->click();
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(s.binding->value(QStringLiteral("band%1").arg(i)), 0.0) << i;
    QSignalSpy written(s.binding.get(), &EffectBinding::valuesChanged);
    child<QPushButton>(s.editor, "geqFlat")->click();
    EXPECT_EQ(written.count(), 0);

    // Leaving the bank brings the hint back.
    QTest::mouseMove(bank, pixel(QPointF(column(4), row(0.0))));
    EXPECT_EQ(readout->text(), QStringLiteral("500 Hz: 0.0 dB"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(bank, &leave);
    EXPECT_EQ(readout->text(), hint);
}

TEST_F(FilterDynamicsEditors, AGraphicEqCurveHoldsItsValueAboveTheRateItCanReach)
{
    // At 22050 Hz nothing above 11002.95 Hz is evaluated: the curve holds flat from there on.
    Shown s = show(QStringLiteral("graphicEq10"), 22050);
    auto *bank = child<GraphicEqBank>(s.editor, "geqBank");
    s.binding->setValue(QStringLiteral("band9"), 12.0);
    const QPolygonF &curve = bank->curve();
    const int n = int(curve.size());
    double held = NAN;
    int beyond = 0;
    for (int i = 0; i < n; ++i) {
        if (bank->xAtIndex(i, n) < 0.499 * 22050.0)
            continue;
        if (std::isnan(held))
            held = curve[i].y();
        EXPECT_EQ(curve[i].y(), held) << i;
        ++beyond;
    }
    EXPECT_GT(beyond, 10);
    EXPECT_LT(curvePointAt(curve, bank->xToPixel(8000.0)).y(), rowOf(bank->plotRect(), 11.0, -24.0, 24.0))
        << "the curve is not flat: the boost at 8 kHz is drawn";
}

// ---- Filter response ----

TEST_F(FilterDynamicsEditors, TheScientificFilterEdgesStayApartWhenDragged)
{
    Shown s = show(QStringLiteral("scientificFilter"));
    auto *plot = child<FilterResponsePlot>(s.editor, "filterPlot");
    auto *readout = child<ui::ElidedLabel>(s.editor, "filterReadout");
    EXPECT_EQ(plot->notchCount(), 0);
    EXPECT_EQ(readout->text(), QStringLiteral("Drag a marker to move the cutoff."));
    ASSERT_EQ(plot->markers().size(), 1);
    const QRectF area = plot->plotRect();
    EXPECT_EQ(plot->xMax(), 20000.0);
    EXPECT_EQ(plot->yMin(), -72.0);
    EXPECT_EQ(plot->yMax(), 12.0);

    // The default low-pass of order 4 at 1 kHz: -3 dB at the cutoff, -24 dB an octave up.
    for (const auto &[hz, dB] : QList<std::pair<double, double>>{{1000.0, -3.01}, {2000.0, -24.1}, {100.0, 0.0}}) {
        const QPointF at = curvePointAt(plot->curve(), columnOf(area, hz, 20000.0));
        EXPECT_NEAR(valueAt(area, at.y(), -72.0, 12.0), dB, 0.4) << hz;
    }

    // Hovering the marker describes it.
    const QPoint marker(int(std::lround(columnOf(area, 1000.0, 20000.0))), int(area.center().y()));
    QTest::mouseMove(plot, marker);
    EXPECT_EQ(readout->text(), QStringLiteral("Cutoff / Low Edge: 1.00 kHz"));

    // A band-pass: the low edge dragged far right stops at the high edge / 1.01, the high
    // edge dragged far left at 1.01 x the low edge.
    s.binding->setValues({{QStringLiteral("type"), 2.0}, {QStringLiteral("frequency"), 300.0},
                          {QStringLiteral("highFrequency"), 3400.0}});
    ASSERT_EQ(plot->markers().size(), 2);
    const auto markerPixel = [&](double hz) {
        return QPoint(int(std::lround(columnOf(area, hz, 20000.0))), int(area.center().y()));
    };
    drag(plot, markerPixel(300.0), QPoint(int(area.right()) - 2, int(area.center().y())));
    EXPECT_NEAR(s.binding->value(QStringLiteral("frequency")), 3400.0 / 1.01, 1e-9);
    s.binding->setValue(QStringLiteral("frequency"), 300.0);
    drag(plot, markerPixel(3400.0), QPoint(int(area.left()) + 2, int(area.center().y())));
    EXPECT_NEAR(s.binding->value(QStringLiteral("highFrequency")), 303.0, 1e-9);

    // A drag within the range lands on three significant digits.
    const QPoint from = markerPixel(303.0);
    const QPoint to = from + QPoint(50, 0);
    drag(plot, from, to);
    const double grab = from.x() - columnOf(area, 303.0, 20000.0);
    EXPECT_EQ(s.binding->value(QStringLiteral("highFrequency")), threeDigits(hzAt(area, to.x() - grab, 20000.0)));
}

TEST_F(FilterDynamicsEditors, TheFilterAxisEndsBelowHalfTheRate)
{
    for (const auto &[rate, top] : QList<std::pair<int, double>>{{0, 20000.0}, {22050, 10804.5}, {96000, 20000.0}}) {
        MemoryBinding binding(QStringLiteral("scientificFilter"), nullptr);
        FilterResponsePlot plot(&binding, nullptr);
        plot.setParams(binding.state(), rate);
        EXPECT_EQ(plot.xMax(), top) << rate;
        EXPECT_EQ(plot.sampleRate(), rate > 0 ? rate : 48000) << rate;
    }
}

TEST_F(FilterDynamicsEditors, NotchesAndTheirHarmonicsAreDrawnAndSwitchedByDoubleClicks)
{
    Shown s = show(QStringLiteral("notchFilter"));
    auto *plot = child<FilterResponsePlot>(s.editor, "filterPlot");
    auto *readout = child<ui::ElidedLabel>(s.editor, "filterReadout");
    EXPECT_EQ(plot->notchCount(), 6);
    EXPECT_TRUE(plot->markers().isEmpty()) << "every notch starts switched off";
    EXPECT_EQ(readout->text(),
              QStringLiteral("Drag a marker to move its notch. Double-click adds a notch or removes one."));
    const QRectF area = plot->plotRect();

    // A double click on empty space switches notch 1 on at three digits of the frequency there.
    const QPoint at(int(std::lround(columnOf(area, 1234.6, 20000.0))), int(area.center().y()));
    QTest::mouseDClick(plot, Qt::LeftButton, {}, at);
    EXPECT_EQ(s.binding->value(QStringLiteral("notch1Enabled")), 1.0);
    const double hz = threeDigits(hzAt(area, at.x(), 20000.0));
    EXPECT_EQ(s.binding->value(QStringLiteral("notch1Frequency")), hz);
    EXPECT_NEAR(hz, 1230.0, 15.0);
    ASSERT_EQ(plot->markers().size(), 1);
    EXPECT_EQ(plot->markers()[0].description,
              QStringLiteral("Notch 1: %1  -60.0 dB  Q 30.0").arg(ui::panels::frequencyText(hz)));

    // Three harmonics of 50 Hz at Q 30: each section 60 dB down at its own harmonic and 3 dB
    // down 50/60 Hz either side of it, the same width in hertz for all three.
    s.binding->setValues({{QStringLiteral("notch1Frequency"), 50.0}, {QStringLiteral("harmonics"), 3.0}});
    ASSERT_EQ(plot->notchSections().size(), 3u);
    for (int h = 1; h <= 3; ++h) {
        const dsp::BiquadCoefficients &section = plot->notchSections()[size_t(h - 1)];
        EXPECT_NEAR(section.magnitudeDb(50.0 * h, 48000.0), -60.0, 1e-6) << h;
        EXPECT_NEAR(section.magnitudeDb(50.0 * h + 50.0 / 60.0, 48000.0), -3.01, 0.05) << h;
    }
    // At 9000 Hz only two of three harmonics lie below 0.49 x 48000 Hz.
    s.binding->setValue(QStringLiteral("notch1Frequency"), 9000.0);
    EXPECT_EQ(plot->notchSections().size(), 2u);
    // 0 dB is no notch at all, but its marker stays; -96 dB is a full notch.
    s.binding->setValue(QStringLiteral("notch1Gain"), 0.0);
    EXPECT_TRUE(plot->notchSections().empty());
    EXPECT_EQ(plot->markers().size(), 1);
    s.binding->setValues({{QStringLiteral("notch1Gain"), -96.0}, {QStringLiteral("harmonics"), 1.0}});
    ASSERT_EQ(plot->notchSections().size(), 1u);
    EXPECT_LE(plot->notchSections()[0].magnitudeDb(9000.0, 48000.0), -150.0);

    // A double click on the marker switches its notch off again.
    const QPoint marker(int(std::lround(columnOf(area, 9000.0, 20000.0))), int(area.center().y()));
    QTest::mouseDClick(plot, Qt::LeftButton, {}, marker);
    EXPECT_EQ(s.binding->value(QStringLiteral("notch1Enabled")), 0.0);
    EXPECT_TRUE(plot->markers().isEmpty());
}

// ---- De-hummer ----

TEST_F(FilterDynamicsEditors, TheHumCombHasTheNotchesThatFitBelowTheRate)
{
    struct Case {
        int rate;
        double base; // 0: 50 Hz, 1: 60 Hz, 2: the custom frequency
        double frequency;
        double harmonics;
        int notches;
        double lastNotchHz;
    };
    const Case cases[] = {
        {48000, 0, 0, 8, 8, 400.0},     // 50 .. 400 Hz
        {8000, 1, 0, 16, 16, 960.0},    // all below 3600 Hz
        {8000, 2, 400, 16, 8, 3200.0},  // 3600 Hz is not below 0.45 x 8000
        {48000, 0, 0, 0, 1, 50.0},      // no harmonics still leaves the base
        {48000, 0, 0, 40, 16, 800.0},   // at most sixteen
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        SCOPED_TRACE(c.harmonics);
        MemoryBinding binding(QStringLiteral("deHummer"), nullptr);
        DeHummerPlot plot(&binding, nullptr);
        core::ParamValues values;
        values.numbers = {{QStringLiteral("base"), c.base}, {QStringLiteral("frequency"), c.frequency},
                          {QStringLiteral("harmonics"), c.harmonics}};
        binding.setState(values, QString());
        plot.setParams(binding.stateWithDefaults(), c.rate);
        ASSERT_EQ(plot.notchCount(), c.notches);
        // The default 60 dB of depth at the last notch's own frequency.
        EXPECT_NEAR(plot.section(c.notches - 1).magnitudeDb(c.lastNotchHz, c.rate), -60.0, 1e-6);
        EXPECT_EQ(plot.xMax(), std::min(0.49 * c.rate, 10000.0));
    }

    // 80 dB is a full notch; 20 dB less 10 dB a harmonic leaves the second 10 dB deep and the
    // third none at all.
    MemoryBinding binding(QStringLiteral("deHummer"), nullptr);
    DeHummerPlot plot(&binding, nullptr);
    core::ParamValues values;
    values.numbers = {{QStringLiteral("depth"), 80.0}, {QStringLiteral("harmonics"), 3.0}};
    binding.setState(values, QString());
    plot.setParams(binding.stateWithDefaults(), 48000);
    EXPECT_LE(plot.section(0).magnitudeDb(50.0, 48000.0), -150.0);
    values.numbers = {{QStringLiteral("depth"), 20.0}, {QStringLiteral("slope"), 10.0}, {QStringLiteral("harmonics"), 3.0}};
    binding.setState(values, QString());
    plot.setParams(binding.stateWithDefaults(), 48000);
    EXPECT_NEAR(plot.section(0).magnitudeDb(50.0, 48000.0), -20.0, 1e-6);
    EXPECT_NEAR(plot.section(1).magnitudeDb(100.0, 48000.0), -10.0, 1e-6);
    EXPECT_NEAR(plot.section(2).magnitudeDb(150.0, 48000.0), 0.0, 1e-6);
    EXPECT_NEAR(plot.section(2).magnitudeDb(1000.0, 48000.0), 0.0, 1e-6);
}

TEST_F(FilterDynamicsEditors, TheHumBaseIsChosenByButtonOrDrag)
{
    Shown s = show(QStringLiteral("deHummer"), 48000, withReadouts(QStringLiteral("deHummer")));
    auto *editor = qobject_cast<DeHummerEditor *>(s.editor);
    ASSERT_TRUE(editor);
    auto *plot = child<DeHummerPlot>(editor, "dehumPlot");
    auto *fifty = child<QPushButton>(editor, "dehum50");
    auto *sixty = child<QPushButton>(editor, "dehum60");
    auto *readout = child<ui::ElidedLabel>(editor, "dehumReadout");
    const QString dot = QStringLiteral("  \u00b7  ");
    EXPECT_EQ(readout->text(), QStringLiteral("Base 50.0 Hz") + dot + QStringLiteral("8 notches"));
    EXPECT_TRUE(fifty->isChecked());
    EXPECT_FALSE(sixty->isChecked());

    // The checked button clicked again stays checked and writes nothing.
    QSignalSpy written(s.binding.get(), &EffectBinding::valuesChanged);
    fifty->click();
    EXPECT_TRUE(fifty->isChecked());
    EXPECT_EQ(written.count(), 0);
    sixty->click();
    EXPECT_EQ(s.binding->value(QStringLiteral("base")), 1.0);
    EXPECT_FALSE(fifty->isChecked());
    EXPECT_TRUE(sixty->isChecked());
    EXPECT_EQ(plot->baseFrequency(), 60.0);

    // The base dragged right: the custom base at a tenth of a hertz, no button checked.
    const QRectF area = plot->plotRect();
    const double column = columnOf(area, 60.0, 10000.0);
    const QPoint from(int(std::lround(column)), int(area.center().y()));
    const QPoint to = from + QPoint(40, 0);
    drag(plot, from, to);
    const double landed = to.x() - (from.x() - column);
    EXPECT_EQ(s.binding->value(QStringLiteral("base")), 2.0);
    EXPECT_EQ(s.binding->value(QStringLiteral("frequency")), std::round(hzAt(area, landed, 10000.0) * 10.0) / 10.0);
    EXPECT_FALSE(fifty->isChecked());
    EXPECT_FALSE(sixty->isChecked());
    // Far right it stops at the parameter's 400 Hz.
    drag(plot, pixel(QPointF(columnOf(area, plot->baseFrequency(), 10000.0), area.center().y())),
         QPoint(int(area.right()) - 2, int(area.center().y())));
    EXPECT_EQ(s.binding->value(QStringLiteral("frequency")), 400.0);
    EXPECT_EQ(readout->text(), QStringLiteral("Base 400 Hz") + dot + QStringLiteral("8 notches"));

    // The hum the running effect follows is read on the tick; none while it does not run.
    setReadout(s, QStringLiteral("frequency"), 49.97);
    editor->onTick();
    EXPECT_EQ(readout->text(), QStringLiteral("Base 400 Hz") + dot + QStringLiteral("8 notches") + dot
                                   + QStringLiteral("Detected hum: 49.97 Hz"));
    setReadout(s, QStringLiteral("frequency"), 0.0);
    editor->onTick();
    EXPECT_EQ(readout->text(), QStringLiteral("Base 400 Hz") + dot + QStringLiteral("8 notches"));
}

// ---- Dynamics ----

TEST_F(FilterDynamicsEditors, TheDynamicsHandlesSitOnTheCurve)
{
    struct Case {
        const char *id;
        double threshold;
        bool ratioShown;
        double ratioInput;
        double ratioOutput;
    };
    // Compressor at 4:1 with its 6 dB knee, R outside the knee: -18 + 12/4 and -60 + 30/4.
    // Gate at 10:1: R 3 dB below the threshold, 27 dB further down.
    const Case cases[] = {
        {"compressor", -18.0, true, -6.0, -15.0},
        {"compressor", -60.0, true, -30.0, -52.5},
        {"compressor", -0.5, false, 0.0, 0.0},
        {"gate", -40.0, true, -43.0, -70.0},
        {"gate", -70.0, false, 0.0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        SCOPED_TRACE(c.threshold);
        Shown s = show(QString::fromLatin1(c.id));
        s.binding->setValue(QStringLiteral("threshold"), c.threshold);
        auto *plot = child<DynamicsCurvePlot>(s.editor, "dynamicsPlot");
        const bool gate = QLatin1String(c.id) == QLatin1String("gate");
        const QRectF area = plot->plotRect();
        const double top = gate ? 0.0 : 12.0;
        EXPECT_EQ(plot->yMax(), top);
        EXPECT_EQ(plot->xTicks(), (QList<double>{-72, -60, -48, -36, -24, -12, 0}));
        const QPointF t = plot->handlePosition(0);
        EXPECT_NEAR(t.x(), area.left() + (c.threshold + 72.0) / 72.0 * area.width(), 1e-9);
        EXPECT_EQ(plot->handleEnabled(1), c.ratioShown);
        if (!c.ratioShown)
            continue;
        const QPointF r = plot->handlePosition(1);
        EXPECT_NEAR(r.x(), area.left() + (c.ratioInput + 72.0) / 72.0 * area.width(), 1e-9);
        EXPECT_NEAR(r.y(), rowOf(area, c.ratioOutput, -72.0, top), 1e-9);
    }
}

TEST_F(FilterDynamicsEditors, DraggingTheDynamicsHandlesSetsThresholdAndRatio)
{
    Shown s = show(QStringLiteral("compressor"));
    auto *plot = child<DynamicsCurvePlot>(s.editor, "dynamicsPlot");
    const QRectF area = plot->plotRect();
    const auto row = [&](double dB) { return int(std::lround(rowOf(area, dB, -72.0, 12.0))); };

    // R (at input -6 dB) to an output of about -14 dB: the slope from the threshold's output
    // -18 dB is 12 dB in over (y + 18) dB out.
    QPoint r = pixel(plot->handlePosition(1));
    drag(plot, r, QPoint(r.x(), row(-14.0)));
    const double y = valueAt(area, row(-14.0), -72.0, 12.0);
    EXPECT_NEAR(s.binding->value(QStringLiteral("ratio")), 12.0 / (y + 18.0), 1e-9);
    // Down to the threshold's output or below: the largest ratio; above the unity line: 1.
    r = pixel(plot->handlePosition(1));
    drag(plot, r, QPoint(r.x(), row(-20.0)));
    EXPECT_EQ(s.binding->value(QStringLiteral("ratio")), 30.0);
    r = pixel(plot->handlePosition(1));
    drag(plot, r, QPoint(r.x(), row(0.0)));
    EXPECT_EQ(s.binding->value(QStringLiteral("ratio")), 1.0);

    // T follows the mouse sideways.
    const QPoint t = pixel(plot->handlePosition(0));
    drag(plot, t, t + QPoint(-60, 0));
    EXPECT_NEAR(s.binding->value(QStringLiteral("threshold")),
                -72.0 + 72.0 * (t.x() - 60 - area.left()) / area.width(), 1e-9);

    // Auto make-up raises the curve by half the reduction at 0 dB input: -18 dB at 4:1 with
    // no knee gives -13.5 dB there, so 6.75 dB, while "makeup" stays 0.
    s.binding->setValues({{QStringLiteral("threshold"), -18.0}, {QStringLiteral("ratio"), 4.0},
                          {QStringLiteral("knee"), 0.0}, {QStringLiteral("autoMakeup"), 1.0}});
    EXPECT_EQ(plot->makeup(), 6.75);
    EXPECT_EQ(plot->curveAt(0.0), -6.75);
    EXPECT_EQ(s.binding->value(QStringLiteral("makeup")), 0.0);
}

TEST_F(FilterDynamicsEditors, TheDynamicsDotSitsWhereTheCurveGivesTheReduction)
{
    struct Case {
        const char *id;
        double readout;
        double input; // NaN: no dot
    };
    // Compressor -18 dB at 4:1, no knee: (x + 18) x 3/4 = 6 at x = -10. Gate -40 dB at 10:1,
    // range -60: (-40 - x) x 9 = 18 at x = -42; 60 dB or more at -72.
    const Case cases[] = {
        {"compressor", 0.05, NAN}, {"compressor", -6.0, -10.0}, {"compressor", 100.0, 0.0},
        {"gate", -18.0, -42.0},    {"gate", 100.0, -72.0},      {"gate", 0.0, NAN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        SCOPED_TRACE(c.readout);
        Shown s = show(QString::fromLatin1(c.id), 48000, withReadouts(QString::fromLatin1(c.id)));
        s.binding->setValues({{QStringLiteral("threshold"), QLatin1String(c.id) == QLatin1String("gate") ? -40.0 : -18.0},
                              {QStringLiteral("ratio"), QLatin1String(c.id) == QLatin1String("gate") ? 10.0 : 4.0},
                              {QStringLiteral("knee"), 0.0}, {QStringLiteral("range"), -60.0}});
        setReadout(s, QStringLiteral("gainReduction"), c.readout);
        auto *editor = qobject_cast<DynamicsCurveEditor *>(s.editor);
        editor->updateMeters();
        auto *plot = child<DynamicsCurvePlot>(editor, "dynamicsPlot");
        if (std::isnan(c.input))
            EXPECT_TRUE(std::isnan(plot->inputLevel()));
        else
            EXPECT_NEAR(plot->inputLevel(), c.input, 1e-9);
        EXPECT_EQ(child<MoreGrMeter>(editor, "grMeter")->value(), -std::min(std::fabs(c.readout), 144.0));
    }
}

// A state that names none of the curve's values (a preset or a favorite's step that names a
// few only): the curve is the one the effect renders with its defaults. The compressor's 6 dB
// knee takes the threshold's input to -18 + (1/4 - 1)(0 + 6/2)^2 / (2 x 6) = -18.5625 dB; the
// gate at -40 dB and 10:1 takes -42 dB down by 2 x 9 dB to -60 dB.
TEST_F(FilterDynamicsEditors, DynamicsValuesTheStateLacksShowAtTheirDefaults)
{
    struct Case {
        const char *id;
        double threshold;
        double ratio;
        double knee;
        double input;
        double output;
    };
    const Case cases[] = {
        {"compressor", -18.0, 4.0, 6.0, -18.0, -18.5625},
        {"gate", -40.0, 10.0, 0.0, -42.0, -60.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        MemoryBinding binding(QString::fromLatin1(c.id), nullptr);
        binding.setState(core::ParamValues(), QString());
        DynamicsCurveEditor editor(&binding, services(), nullptr);
        auto *plot = child<DynamicsCurvePlot>(&editor, "dynamicsPlot");
        ASSERT_TRUE(plot);
        EXPECT_EQ(plot->threshold(), c.threshold);
        EXPECT_EQ(plot->ratio(), c.ratio);
        EXPECT_EQ(plot->knee(), c.knee);
        EXPECT_NEAR(plot->curveAt(c.input), c.output, 1e-9);
    }
}

// ---- Limiter ----

TEST_F(FilterDynamicsEditors, TheLimiterHistoryKeepsTheLastTenSeconds)
{
    Shown s = show(QStringLiteral("limiter"), 48000, withReadouts(QStringLiteral("limiter")));
    auto *editor = qobject_cast<LimiterHistoryEditor *>(s.editor);
    ASSERT_TRUE(editor);
    auto *plot = child<LimiterHistoryPlot>(editor, "limiterPlot");
    const QRectF area = plot->plotRect();
    EXPECT_EQ(plot->ceilingLabel(), QStringLiteral("Ceiling -0.3 dB"));
    EXPECT_EQ(plot->xTicks(), (QList<double>{-10, -8, -6, -4, -2, 0}));
    EXPECT_EQ(plot->xLabels().first(), QStringLiteral("-10 s"));

    // Idle, two ticks make a flat line at 0 dB.
    editor->updateMeters();
    editor->updateMeters();
    ASSERT_EQ(plot->historyCount(), 2);
    EXPECT_EQ(plot->historyPoint(0).y(), rowOf(area, 0.0, -24.0, 0.0));
    EXPECT_EQ(plot->historyPoint(1).y(), rowOf(area, 0.0, -24.0, 0.0));

    // A reduction of 200 dB is kept as 144 and drawn on the bottom line.
    setReadout(s, QStringLiteral("gainReduction"), -200.0);
    editor->updateMeters();
    EXPECT_EQ(plot->historyValue(2), -144.0);
    EXPECT_EQ(plot->historyPoint(2).y(), area.bottom());
    EXPECT_EQ(child<MoreGrMeter>(editor, "grMeter")->value(), -144.0);

    // After 400 ticks the newest 300 remain, the newest at 0 s, the oldest 299/30 s before.
    for (int i = 0; i < 397; ++i) {
        setReadout(s, QStringLiteral("gainReduction"), -(i % 12));
        editor->updateMeters();
    }
    ASSERT_EQ(plot->historyCount(), 300);
    EXPECT_EQ(plot->historyValue(299), -(396 % 12));
    EXPECT_EQ(plot->historyValue(0), -(97 % 12));
    EXPECT_NEAR(plot->historyPoint(299).x(), area.right(), 1e-9);
    EXPECT_NEAR(plot->historyPoint(0).x(), area.left() + area.width() * (10.0 - 299.0 / 30.0) / 10.0, 1e-9);

    // The ceiling line is grabbed anywhere along it; a press right of the plot misses it.
    const double line = rowOf(area, -0.3, -24.0, 0.0);
    const QPoint along(int(area.left()) + 40, int(std::lround(line)) + 4);
    const QPoint down(along.x(), int(std::lround(rowOf(area, -6.0, -24.0, 0.0))) + 4);
    drag(plot, along, down);
    EXPECT_NEAR(s.binding->value(QStringLiteral("ceiling")), valueAt(area, down.y(), -24.0, 0.0), 1e-9);
    EXPECT_EQ(plot->ceilingLabel(),
              QStringLiteral("Ceiling %1 dB").arg(QString::number(s.binding->value(QStringLiteral("ceiling")), 'f', 1)));
    const double before = s.binding->value(QStringLiteral("ceiling"));
    const int y = int(std::lround(rowOf(area, before, -24.0, 0.0)));
    drag(plot, QPoint(int(area.right()) + 3, y), QPoint(int(area.right()) + 3, y + 40));
    EXPECT_EQ(s.binding->value(QStringLiteral("ceiling")), before);

    // A ceiling set from elsewhere moves the line and its label.
    s.binding->setValue(QStringLiteral("ceiling"), -3.0);
    EXPECT_EQ(plot->ceiling(), -3.0);
    EXPECT_EQ(plot->ceilingLabel(), QStringLiteral("Ceiling -3.0 dB"));
}

// ---- Multiband ----

// A band gets an S (solo) or B (bypass) switch only where the effect has that parameter.
TEST_F(FilterDynamicsEditors, MultibandSwitchesFollowTheEffectsParameters)
{
    const struct {
        const char *id;
        bool solo;
    } cases[] = {{"multibandCompressor", true}, {"test.bandsNoSolo", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        MemoryBinding binding(QString::fromLatin1(c.id), nullptr);
        ASSERT_TRUE(binding.isValid());
        ASSERT_EQ(binding.findParameter(QStringLiteral("band1Solo")) != nullptr, c.solo) << "the fixture";
        MultibandBandsEditor editor(&binding, services(), nullptr);
        QStringList expected;
        for (int band = 1; band <= 4; ++band) {
            const QString number = QString::number(band);
            EXPECT_EQ(editor.findChild<QToolButton *>(QStringLiteral("mbSolo") + number) != nullptr, c.solo) << band;
            EXPECT_NE(editor.findChild<QToolButton *>(QStringLiteral("mbBypass") + number), nullptr) << band;
            if (c.solo)
                expected.append(QStringLiteral("band%1Solo").arg(band));
            expected.append(QStringLiteral("band%1Bypass").arg(band));
        }
        EXPECT_EQ(editor.coveredParameters(), expected) << "the generic rows show what has no switch";
    }
}

// A state that holds no crossovers and no thresholds (a preset, or a favorite's step, that
// names a few values only): the plot shows what the effect renders, the defaults its table
// gives, 120, 1000 and 6000 Hz and -20 dB.
TEST_F(FilterDynamicsEditors, MultibandValuesTheStateLacksShowAtTheirDefaults)
{
    MemoryBinding binding(QStringLiteral("multibandCompressor"), nullptr);
    binding.setState(core::ParamValues(), QString());
    MultibandBandsEditor editor(&binding, services(), nullptr);
    auto *plot = child<MultibandBandsPlot>(&editor, "multibandPlot");
    ASSERT_TRUE(plot);
    const double crossovers[] = {120.0, 1000.0, 6000.0};
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(plot->crossovers[size_t(k)], crossovers[k]) << k;
    for (int band = 0; band < 4; ++band)
        EXPECT_EQ(plot->thresholds[size_t(band)], -20.0) << band;
}

TEST_F(FilterDynamicsEditors, MultibandCrossoversKeepTheirDistances)
{
    Shown s = show(QStringLiteral("multibandCompressor"));
    auto *plot = child<MultibandBandsPlot>(s.editor, "multibandPlot");
    const QRectF area = plot->plotRect();
    const int middle = int(area.center().y());
    const auto line = [&](int k) { return QPoint(int(std::lround(plot->handlePosition(k).x())), middle); };
    const QPoint farRight(int(area.right()) - 1, middle);
    const QPoint farLeft(int(area.left()) + 1, middle);

    // At 48000 Hz: the third no higher than 0.405 x the rate, the first than 0.315 x.
    drag(plot, line(2), farRight);
    EXPECT_NEAR(s.binding->value(QStringLiteral("crossover3")), 19440.0, 1e-9);
    s.binding->setValues({{QStringLiteral("crossover2"), 19000.0}, {QStringLiteral("crossover3"), 20000.0}});
    drag(plot, line(0), farRight);
    EXPECT_NEAR(s.binding->value(QStringLiteral("crossover1")), 15120.0, 1e-9);

    // Neighbours stay 5 % apart: the second dragged down to the first at 1000 Hz stops at 1050.
    s.binding->setValues({{QStringLiteral("crossover1"), 1000.0}, {QStringLiteral("crossover2"), 1040.0},
                          {QStringLiteral("crossover3"), 6000.0}});
    drag(plot, line(1) + QPoint(7, 0), farLeft);
    EXPECT_EQ(s.binding->value(QStringLiteral("crossover1")), 1000.0) << "the press was beyond the first's reach";
    drag(plot, QPoint(int(std::lround(columnOf(area, 1040.0, 20000.0))) + 1, middle), farLeft);
    EXPECT_NEAR(s.binding->value(QStringLiteral("crossover2")), 1050.0, 1e-9);
}

TEST_F(FilterDynamicsEditors, MultibandBandsAreSelectedSoloedAndBypassed)
{
    Shown s = show(QStringLiteral("multibandCompressor"));
    auto *plot = child<MultibandBandsPlot>(s.editor, "multibandPlot");
    auto *readout = child<QLabel>(s.editor, "mbReadout");
    const QRectF area = plot->plotRect();
    EXPECT_EQ(plot->selectedBand(), 0);
    EXPECT_EQ(readout->text(), QStringLiteral("Band 1 (Low): 20.0 Hz to 120 Hz, threshold -20.0 dB, ratio 3.0:1"));

    // The threshold line of band 3 dragged: band 3 is selected first, then its threshold set.
    const QPoint threshold = pixel(plot->handlePosition(3 + 2));
    const QPoint to = threshold + QPoint(0, 30);
    drag(plot, threshold, to);
    EXPECT_EQ(plot->selectedBand(), 2);
    EXPECT_NEAR(s.binding->value(QStringLiteral("band3Threshold")), valueAt(area, to.y(), -60.0, 0.0), 1e-9);
    EXPECT_EQ(readout->text(), QStringLiteral("Band 3 (High-Mid): 1.00 kHz to 6.00 kHz, threshold %1 dB, ratio 3.0:1")
                                   .arg(QString::number(s.binding->value(QStringLiteral("band3Threshold")), 'f', 1)));

    // A click left of the first crossover selects band 1, right of the third band 4.
    QTest::mouseClick(plot, Qt::LeftButton, {}, QPoint(int(columnOf(area, 50.0, 20000.0)), int(area.top()) + 10));
    EXPECT_EQ(plot->selectedBand(), 0);
    QTest::mouseClick(plot, Qt::LeftButton, {}, QPoint(int(columnOf(area, 12000.0, 20000.0)), int(area.top()) + 10));
    EXPECT_EQ(plot->selectedBand(), 3);
    EXPECT_TRUE(readout->text().startsWith(QStringLiteral("Band 4 (High): 6.00 kHz to 20.0 kHz")));

    // Band 2 soloed mutes the others; bypassed as well, all four are muted.
    child<QToolButton>(s.editor, "mbSolo2")->click();
    EXPECT_EQ(s.binding->value(QStringLiteral("band2Solo")), 1.0);
    for (int band = 0; band < 4; ++band)
        EXPECT_EQ(plot->isMuted(band), band != 1) << band;
    child<QToolButton>(s.editor, "mbBypass2")->click();
    EXPECT_EQ(s.binding->value(QStringLiteral("band2Bypass")), 1.0);
    for (int band = 0; band < 4; ++band)
        EXPECT_TRUE(plot->isMuted(band)) << band;
    s.binding->setValue(QStringLiteral("band2Solo"), 0.0);
    EXPECT_FALSE(child<QToolButton>(s.editor, "mbSolo2")->isChecked()) << "refresh follows the state";

    // Reductions: a change of less than 0.01 dB does not repaint; 0.04 dB draws no bar, 12 dB
    // one from the top down to -12 dB in the middle of the band.
    const QPointF top(0.5 * (plot->xToPixel(120.0) + plot->xToPixel(1000.0)), area.top() + 3.0);
    const QPointF below(top.x(), rowOf(area, -12.0, -60.0, 0.0) + 3.0);
    const QColor warning = ui::Theme::color(ui::Theme::warning);
    EXPECT_TRUE(plot->setBandReduction(1, 0.04));
    EXPECT_FALSE(plot->setBandReduction(1, 0.045));
    EXPECT_NE(plot->grab().toImage().pixelColor(pixel(top)), warning);
    EXPECT_TRUE(plot->setBandReduction(1, -12.0));
    EXPECT_EQ(plot->bandReduction[1], -12.0);
    const QImage image = plot->grab().toImage();
    EXPECT_EQ(image.pixelColor(pixel(top)), warning);
    EXPECT_NE(image.pixelColor(pixel(below)), warning);
}

// ---- In a track's rack ----

TEST_F(FilterDynamicsEditors, InATrackRackEveryDragIsOneUndoStepWithItsTitle)
{
    Multitrack m = multitrack();
    model::Session *model = m.model();
    struct Case {
        const char *id;
        const char *plot;
        std::function<std::pair<QPoint, QPoint>(QWidget *)> stroke;
        const char *undoText;
    };
    const auto centreRight = [](QWidget *w) {
        const QRectF area = static_cast<PlotWidget *>(w)->plotRect();
        return std::make_pair(pixel(area.center()), pixel(area.center() + QPointF(30, -20)));
    };
    const auto fromHandle = [](int index, QPoint by) {
        return [index, by](QWidget *w) {
            const QPoint at = pixel(static_cast<DynamicsCurvePlot *>(w)->handlePosition(index));
            return std::make_pair(at, at + by);
        };
    };
    const QList<Case> cases = {
        {"graphicEq10", "geqBank", centreRight, "Adjust Graphic Equalizer"},
        {"scientificFilter", "filterPlot",
         [](QWidget *w) {
             auto *plot = static_cast<FilterResponsePlot *>(w);
             const QPoint at(int(std::lround(plot->xToPixel(1000.0))), int(plot->plotRect().center().y()));
             return std::make_pair(at, at + QPoint(40, 0));
         },
         "Move Filter Frequency"},
        {"deHummer", "dehumPlot",
         [](QWidget *w) {
             auto *plot = static_cast<DeHummerPlot *>(w);
             const QPoint at(int(std::lround(plot->xToPixel(50.0))), int(plot->plotRect().center().y()));
             return std::make_pair(at, at + QPoint(25, 0));
         },
         "Move Hum Frequency"},
        {"compressor", "dynamicsPlot", fromHandle(0, QPoint(-30, 0)), "Edit Threshold"},
        {"gate", "dynamicsPlot", fromHandle(1, QPoint(0, 20)), "Edit Ratio"},
        {"limiter", "limiterPlot",
         [](QWidget *w) {
             const QPoint at = pixel(static_cast<LimiterHistoryPlot *>(w)->handlePosition(0)) - QPoint(100, 0);
             return std::make_pair(at, at + QPoint(0, 40));
         },
         "Edit Ceiling"},
        {"multibandCompressor", "multibandPlot",
         [](QWidget *w) {
             const QPoint at = pixel(static_cast<MultibandBandsPlot *>(w)->handlePosition(1));
             return std::make_pair(at, at + QPoint(35, 0));
         },
         "Edit Crossover"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        CustomEditor *editor = trackSlotEditor(m, QString::fromLatin1(c.id));
        ASSERT_TRUE(editor);
        auto *plot = editor->findChild<QWidget *>(QString::fromLatin1(c.plot));
        ASSERT_TRUE(plot);
        const auto [from, to] = c.stroke(plot);
        const int steps = model->historyIndex();
        const core::ParamValues before = static_cast<EffectEditorWindow *>(editor->window())->binding()->state();
        drag(plot, from, to);
        EXPECT_EQ(model->historyIndex(), steps + 1);
        EXPECT_EQ(model->undoText(), QString::fromLatin1(c.undoText));
        EXPECT_NE(static_cast<EffectEditorWindow *>(editor->window())->binding()->state(), before);
        closeEffectWindows();
    }
}

// The compressor, the limiter and the multiband compressor on a track with a 1 kHz tone a
// quarter of full scale (-12 dBFS) playing on the fake device: each editor's own meters show
// the reduction of the processor that runs, on the editor's tick.
TEST_F(FilterDynamicsEditors, TheDynamicsEditorsShowTheMetersOfTheRunningProcessor)
{
    startEngine();
    Multitrack m = multitrack();
    session->setActiveItem(m.item);
    struct Case {
        const char *id;
        QList<std::pair<QString, double>> values;
        double least; // the reduction expected at least, dB
        double most;
    };
    // The compressor at -30 dB and 10:1 takes up to 16.2 dB off the 18 dB above it; the
    // limiter with 12 dB of input boost to a -6 dB ceiling some 6 dB; the multiband's second
    // band (120 Hz to 2 kHz) at -40 dB and 10:1 up to 25.2 dB.
    const QList<Case> cases = {
        {"compressor", {{"threshold", -30.0}, {"ratio", 10.0}, {"knee", 0.0}}, 8.0, 16.2 + 0.5},
        {"limiter", {{"inputGain", 12.0}, {"ceiling", -6.0}}, 4.0, 6.5},
        {"multibandCompressor", {{"crossover2", 2000.0}, {"band2Threshold", -40.0}, {"band2Ratio", 10.0}}, 10.0, 25.2 + 0.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        CustomEditor *editor = trackSlotEditor(m, QString::fromLatin1(c.id), numbers(c.values));
        ASSERT_TRUE(editor);
        EffectBinding *binding = static_cast<EffectEditorWindow *>(editor->window())->binding();
        EXPECT_EQ(editor->window()->findChild<QWidget *>(QStringLiteral("effectMeters")), nullptr)
            << "the editor's meters stand in for the strip";
        ASSERT_TRUE(host->transport()->playFrom(0));
        run(24000);
        const QString name = QLatin1String(c.id) == QLatin1String("multibandCompressor")
                                 ? QStringLiteral("gainReduction2")
                                 : QStringLiteral("gainReduction");
        const double reduction = std::fabs(binding->readout(name));
        EXPECT_GE(reduction, c.least);
        EXPECT_LE(reduction, c.most);
        if (auto *plot = namedPlot<MultibandBandsPlot>(editor, "multibandPlot")) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return plot->bandReduction[1] == -reduction; }, 2000))
                << plot->bandReduction[1];
            EXPECT_GT(plot->bandReduction[1], -reduction - 1e-9);
        } else {
            auto *meter = child<MoreGrMeter>(editor, "grMeter");
            ASSERT_TRUE(QTest::qWaitFor([&] { return meter->value() == -reduction; }, 2000)) << meter->value();
            if (auto *history = namedPlot<LimiterHistoryPlot>(editor, "limiterPlot")) {
                EXPECT_EQ(history->historyValue(history->historyCount() - 1), float(-reduction));
            }
            if (auto *curve = namedPlot<DynamicsCurvePlot>(editor, "dynamicsPlot")) {
                // The dot sits where the static curve takes that much off: above the threshold.
                ASSERT_FALSE(std::isnan(curve->inputLevel()));
                EXPECT_NEAR(curve->gainReductionAt(curve->inputLevel()), reduction, 1e-6);
            }
        }
        host->transport()->stop();
        // Out of the way of the next case, which joins it in the same rack.
        binding->setBypassed(true);
        closeEffectWindows();
    }
}
