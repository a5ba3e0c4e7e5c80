// The editors of the graphic equalizer, the notch and scientific filters, the de-hummer and the
// dynamics effects in real X windows on a virtual display, grabbed from the screen into PNG
// files in the build folder and checked at the pixels of their handles, bars and meters; the
// dynamics editors while a tone plays through them on the fake device; a stroke drawn with
// the mouse across the graphic equalizer on the shown window.
#include "EditorTestKit.h"
#include "RealWindowKit.h"

#include "services/live/TransportService.h"
#include "ui/kit/Theme.h"
#include "ui/panels/effects/DeHummerEditor.h"
#include "ui/panels/effects/DynamicsEditors.h"
#include "ui/panels/effects/FilterResponseEditor.h"
#include "ui/panels/effects/GraphicEqEditor.h"
#include "ui/panels/effects/MoreGrMeter.h"
#include "ui/panels/effects/MultibandBandsEditor.h"

#include <QSignalBlocker>

#include <cmath>

using namespace cv;
using namespace cv::ui::panels;
using namespace cv::test;
namespace Theme = cv::ui::Theme;

namespace {

struct RealWindowFilterDynamics : ::testing::Test, test::EditorHarness {
    static EffectEditorWindow *shown(QWidget *window)
    {
        auto *editorWindow = static_cast<EffectEditorWindow *>(window);
        EXPECT_TRUE(editorWindow);
        if (!editorWindow)
            return nullptr;
        editorWindow->activateWindow();
        EXPECT_TRUE(test::waitForWindowManager(editorWindow));
        return editorWindow;
    }

    // A plot by its name, which the test expects to be there.
    template<typename T>
    static T *plot(QWidget *window, const char *name)
    {
        return static_cast<T *>(child<QWidget>(window, name));
    }
};

QString describe(const QColor &c)
{
    return c.name();
}

// Whether the bar of a band, drawn from 0 dB to its gain in the accent colour at alpha 120
// over the plot's background, is there: a pixel half way up it, beside the grid line at the
// centre, shows that blend.
void expectBar(const QImage &image, GraphicEqBank *bank, int band)
{
    const QPointF at(bank->xToPixel(bank->centres()[band]) + 3.0,
                     0.5 * (bank->yToPixel(bank->gains()[band]) + bank->yToPixel(0.0)));
    const QColor accent = Theme::color(Theme::accent);
    const QColor background = Theme::color(Theme::histogramBackground);
    const double a = 120.0 / 255.0;
    const QColor blend(int(std::lround(a * accent.red() + (1 - a) * background.red())),
                       int(std::lround(a * accent.green() + (1 - a) * background.green())),
                       int(std::lround(a * accent.blue() + (1 - a) * background.blue())));
    const QColor seen = image.pixelColor(inWindow(bank, at));
    EXPECT_TRUE(nearColor(seen, blend)) << band << " " << describe(seen).toStdString() << " " << describe(blend).toStdString();
}

} // namespace

// The spectral editors of a file's effects, each set to something worth seeing.
TEST_F(RealWindowFilterDynamics, EachFilterEditorOnTheScreen)
{
    handNoiseSpectrum();
    services::WaveItem *wave = openTone();
    const QColor warning = Theme::color(Theme::warning);

    // Graphic equalizer: a smile; each band's bar reaches from 0 dB to its gain.
    EffectEditorWindow *window = shown(openEffectWindow(services(), wave, QStringLiteral("graphicEq10")));
    ASSERT_TRUE(window);
    const double smile[10] = {6, 4, 2, 0, -2, -3, -2, 0, 3, 6};
    QHash<QString, double> gains;
    for (int i = 0; i < 10; ++i)
        gains.insert(QStringLiteral("band%1").arg(i + 1), smile[i]);
    window->binding()->setValues(gains);
    QTest::mouseMove(window, QPoint(2, 2));
    QImage image = grabEditorWindow(window, QStringLiteral("editor-graphicEq10"));
    auto *bank = plot<GraphicEqBank>(window, "geqBank");
    for (int i = 0; i < 10; ++i) {
        if (std::fabs(smile[i]) >= 4.0)
            expectBar(image, bank, i);
    }
    window->close();

    // Scientific band-pass from 300 Hz to 3.4 kHz, notch filter with two notches, de-hummer
    // at 60 Hz: the marker handles sit at the plot's foot in the warning colour.
    struct Case {
        const char *id;
        QHash<QString, double> values;
        QList<double> handles; // Hz
    };
    const QList<Case> cases = {
        {"scientificFilter",
         {{QStringLiteral("type"), 2.0}, {QStringLiteral("frequency"), 300.0}, {QStringLiteral("highFrequency"), 3400.0}},
         {300.0, 3400.0}},
        {"notchFilter",
         {{QStringLiteral("notch1Enabled"), 1.0}, {QStringLiteral("notch1Frequency"), 100.0},
          {QStringLiteral("notch2Enabled"), 1.0}, {QStringLiteral("notch2Frequency"), 2500.0},
          {QStringLiteral("harmonics"), 3.0}},
         {100.0, 2500.0}},
        {"deHummer", {{QStringLiteral("base"), 1.0}}, {60.0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        window = shown(openEffectWindow(services(), wave, QString::fromLatin1(c.id)));
        ASSERT_TRUE(window);
        window->binding()->setValues(c.values);
        auto *editor = child<CustomEditor>(window, "customEditor");
        auto *spectral = editor->findChild<FxSpectrumPlot *>();
        ASSERT_TRUE(spectral);
        if (QLatin1String(c.id) == QLatin1String("deHummer")) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return spectral->hasSpectrum(); }, 2000));
        }
        QTest::mouseMove(window, QPoint(2, 2));
        image = grabEditorWindow(window, QStringLiteral("editor-%1").arg(QString::fromLatin1(c.id)));
        for (double hz : c.handles) {
            // The centre of a plain handle; below the centre of a numbered one, clear of its number.
            const double below = QLatin1String(c.id) == QLatin1String("notchFilter") ? 5.0 : 0.0;
            const QPointF handle(spectral->xToPixel(hz), spectral->plotRect().bottom() - 10.0 + below);
            EXPECT_TRUE(nearColor(image.pixelColor(inWindow(spectral, handle)), warning, 40))
                << hz << " " << describe(image.pixelColor(inWindow(spectral, handle))).toStdString();
        }
        window->close();
    }
}

// The compressor, the gate, the limiter and the multiband compressor on a track while a tone
// a quarter of full scale plays through them: their own meters show the reduction.
TEST_F(RealWindowFilterDynamics, EachDynamicsEditorWhileATonePlays)
{
    startEngine();
    Multitrack m = multitrack();
    session->setActiveItem(m.item);
    const QColor accent = Theme::color(Theme::accent);
    const QColor warning = Theme::color(Theme::warning);
    struct Case {
        const char *id;
        QList<std::pair<QString, double>> values;
    };
    const QList<Case> cases = {
        {"compressor", {{"threshold", -30.0}, {"ratio", 6.0}, {"knee", 6.0}}},
        {"gate", {{"threshold", -6.0}, {"ratio", 4.0}}},
        {"limiter", {{"inputGain", 12.0}, {"ceiling", -6.0}}},
        {"multibandCompressor", {{"crossover2", 2000.0}, {"band2Threshold", -40.0}, {"band2Ratio", 10.0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        CustomEditor *editor = trackSlotEditor(m, QString::fromLatin1(c.id), numbers(c.values));
        ASSERT_TRUE(editor);
        auto *window = shown(editor->window());
        ASSERT_TRUE(host->transport()->playFrom(0));
        // Some 25 ticks for the limiter's history to fill while the tone plays, within the
        // second the clip lasts.
        for (int i = 0; i < 25; ++i) {
            run(1200);
            QTest::qWait(33);
        }
        EffectBinding *binding = window->binding();
        const bool multiband = QLatin1String(c.id) == QLatin1String("multibandCompressor");
        const double reduction =
            std::fabs(binding->readout(multiband ? QStringLiteral("gainReduction2") : QStringLiteral("gainReduction")));
        EXPECT_GT(reduction, 3.0);
        QTest::mouseMove(window, QPoint(2, 2));
        // The history scrolls on every tick: the editor's ticks wait while the screen is read.
        QSignalBlocker frozen(editor);
        const QImage image = grabEditorWindow(window, QStringLiteral("editor-%1-playing").arg(QString::fromLatin1(c.id)));
        frozen.unblock();
        if (multiband) {
            // Band 2's reduction hangs from the top of the plot in the warning colour.
            auto *bands = plot<MultibandBandsPlot>(window, "multibandPlot");
            const QRectF area = bands->plotRect();
            const QPointF bar(0.5 * (bands->xToPixel(120.0) + bands->xToPixel(2000.0)), area.top() + 3.0);
            EXPECT_TRUE(nearColor(image.pixelColor(inWindow(bands, bar)), warning))
                << describe(image.pixelColor(inWindow(bands, bar))).toStdString();
            // Band 1, selected, is marked along the bottom in its own colour.
            const QPointF mark(0.5 * (bands->xToPixel(20.0) + bands->xToPixel(120.0)), area.bottom() - 1.5);
            EXPECT_TRUE(nearColor(image.pixelColor(inWindow(bands, mark)), accent))
                << describe(image.pixelColor(inWindow(bands, mark))).toStdString();
        } else {
            // The meter's bar grows down from its top by the reduction, in the warning colour.
            auto *meter = child<MoreGrMeter>(editor, "grMeter");
            EXPECT_EQ(meter->value(), -reduction);
            const int fh = meter->fontMetrics().height();
            const QPoint inBar(meter->width() / 2, fh + 5 + 2);
            EXPECT_TRUE(nearColor(image.pixelColor(inWindow(meter, inBar)), warning))
                << describe(image.pixelColor(inWindow(meter, inBar))).toStdString();
        }
        if (QLatin1String(c.id) == QLatin1String("limiter")) {
            // The newest history value is drawn at 0 s at the reduction's level.
            auto *history = plot<LimiterHistoryPlot>(window, "limiterPlot");
            EXPECT_GT(history->historyCount(), 10);
            const QPointF handle = history->handlePosition(0);
            EXPECT_TRUE(nearColor(image.pixelColor(inWindow(history, handle)), accent))
                << describe(image.pixelColor(inWindow(history, handle))).toStdString();
        }
        if (auto *curve = namedPlot<DynamicsCurvePlot>(editor, "dynamicsPlot")) {
            // T in the accent colour below its letter.
            const QPointF t = curve->handlePosition(0) + QPointF(0, 6);
            EXPECT_TRUE(nearColor(image.pixelColor(inWindow(curve, t)), accent))
                << describe(image.pixelColor(inWindow(curve, t))).toStdString();
        }
        host->transport()->stop();
        binding->setBypassed(true);
        closeEffectWindows();
    }
}

// A stroke drawn with the mouse across the shown equalizer, from band 2 at +9 dB straight to
// band 7 at -6 dB in one move: the bands between are filled in on the line, and the screen
// shows their knobs there.
TEST_F(RealWindowFilterDynamics, AGraphicEqStrokeDrawnOnTheScreen)
{
    services::WaveItem *wave = openTone();
    EffectEditorWindow *window = shown(openEffectWindow(services(), wave, QStringLiteral("graphicEq10")));
    ASSERT_TRUE(window);
    auto *bank = plot<GraphicEqBank>(window, "geqBank");
    const QRectF area = bank->plotRect();
    const auto at = [&](int band, double dB) {
        return QPoint(int(std::lround(bank->xToPixel(bank->centres()[band]))),
                      int(std::lround(rowOf(area, dB, -24.0, 24.0))));
    };
    const QPoint from = at(1, 9.0);
    const QPoint to = at(6, -6.0);
    QTest::mousePress(bank, Qt::LeftButton, {}, from);
    QTest::mouseMove(bank, to);
    QTest::mouseRelease(bank, Qt::LeftButton, {}, to);

    const double first = std::round(valueAt(area, from.y(), -24.0, 24.0) * 10.0) / 10.0;
    const double last = std::round(valueAt(area, to.y(), -24.0, 24.0) * 10.0) / 10.0;
    EffectBinding *binding = window->binding();
    EXPECT_NEAR(first, 9.0, 0.3);
    EXPECT_NEAR(last, -6.0, 0.3);
    for (int band = 0; band < 10; ++band) {
        const double expected = band < 1 || band > 6 ? 0.0
                                                     : std::round(((last - first) * (band - 1) / 5.0 + first) * 10.0) / 10.0;
        EXPECT_EQ(binding->value(QStringLiteral("band%1").arg(band + 1)), expected) << band;
    }

    QTest::mouseMove(window, QPoint(2, 2));
    const QImage image = grabEditorWindow(window, QStringLiteral("editor-graphicEq10-stroke"));
    for (int band = 1; band <= 6; ++band) {
        EXPECT_EQ(bank->gains()[band], binding->value(QStringLiteral("band%1").arg(band + 1)));
        if (std::fabs(bank->gains()[band]) >= 4.0)
            expectBar(image, bank, band);
    }
    window->close();
}
