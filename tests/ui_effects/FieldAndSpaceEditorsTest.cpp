// The editors of the channel mixer, delays, generators, pitch shift, stretch and the two
// reverbs: each found by its object name, driven by typing, scrubbing and dragging, and checked
// on the values the binding holds against numbers worked out here by hand.
#include "EditorTestKit.h"

#include "dsp/ImpulseResponse.h"
#include "model/Session.h"
#include "model/WaveSelection.h"
#include "support/RealtimeWatch.h"
#include "ui/kit/ScrubValue.h"
#include "ui/kit/Theme.h"
#include "ui/panels/effects/DelayTapsEditor.h"
#include "ui/panels/effects/FieldEditors.h"
#include "ui/panels/effects/GeneratePreviewEditor.h"
#include "ui/panels/effects/ReverbEditors.h"
#include "ui/panels/framework/TimeEdit.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QtEndian>

#include <cmath>
#include <tuple>

using namespace cv;
using namespace cv::ui::panels;
using cv::ui::ScrubValue;
using test::child;
using test::drag;
using test::pixel;

namespace {

// A value typed into the field and committed with Return, as a user enters it.
void typeInto(ScrubValue *field, const QString &text)
{
    QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
    ASSERT_TRUE(field->editor()) << "a click opens the field's editor";
    field->editor()->setText(text);
    QTest::keyClick(field->editor(), Qt::Key_Return);
}

// A drag across the field: one scrub through many values.
void scrub(ScrubValue *field, int pixels)
{
    const QPoint from = field->rect().center();
    QTest::mousePress(field, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 6; ++step)
        QTest::mouseMove(field, from + QPoint(pixels * step / 6, 0));
    QTest::mouseRelease(field, Qt::LeftButton, {}, from + QPoint(pixels, 0));
}

core::ParamValues numbersOf(const QHash<QString, double> &values)
{
    core::ParamValues v;
    v.numbers = values;
    return v;
}

struct FieldAndSpaceEditors : ::testing::Test, test::EditorHarness {
    // Audio made by sox: `channels` of a 440 Hz tone, `seconds` long, in the file's own format.
    QString soxFile(const QString &name, int channels, int rate, double seconds) const
    {
        const QString path = file(name);
        int exitCode = -1;
        test::runTool(QStringLiteral("sox"),
                      {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate), QStringLiteral("-c"),
                       QString::number(channels), path, QStringLiteral("synth"), QString::number(seconds),
                       QStringLiteral("sine"), QStringLiteral("440"), QStringLiteral("vol"), QStringLiteral("0.5")},
                      &exitCode);
        EXPECT_EQ(exitCode, 0) << name.toStdString();
        return path;
    }

    // The file dialog answers `path` once.
    static void choose(const QString &path)
    {
        ui::panels::dialogHooks().fileDialog = [path](const QString &mode, QWidget *, const QString &title,
                                                      const QString &, const QString &) {
            EXPECT_EQ(mode, QStringLiteral("open"));
            EXPECT_EQ(title, QStringLiteral("Load Impulse Response"));
            return path.isEmpty() ? QStringList() : QStringList{path};
        };
    }
};

} // namespace

TEST_F(FieldAndSpaceEditors, TheRegistryServesEachEffectItsEditor)
{
    QStringList mixer;
    for (int o = 1; o <= 8; ++o)
        for (int i = 1; i <= 8; ++i)
            mixer.append(QStringLiteral("out%1In%2").arg(o).arg(i));
    struct Case {
        const char *id;
        const char *className;
        QStringList covered;
    };
    const QList<Case> cases = {
        {"convolutionReverb", "cv::ui::panels::ConvolutionImpulseEditor", {"source", "impulse"}},
        {"studioReverb", "cv::ui::panels::ReverbSketchEditor", {}},
        {"delay", "cv::ui::panels::DelayTapsEditor", {}},
        {"echo", "cv::ui::panels::DelayTapsEditor", {}},
        {"generateTone", "cv::ui::panels::GeneratePreviewEditor", {}},
        {"generateNoise", "cv::ui::panels::GeneratePreviewEditor", {}},
        {"pitchShift", "cv::ui::panels::PitchFieldsEditor", {"semitones", "cents"}},
        {"stretch", "cv::ui::panels::StretchFieldsEditor", {"ratio"}},
        {"channelMixer", "cv::ui::panels::ChannelMatrixEditor", mixer},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        MemoryBinding binding(QString::fromLatin1(c.id), nullptr);
        std::unique_ptr<CustomEditor> editor(createCustomEditor(&binding, services(), nullptr));
        ASSERT_TRUE(editor);
        EXPECT_STREQ(editor->metaObject()->className(), c.className);
        EXPECT_EQ(editor->coveredParameters(), c.covered);
    }
}

TEST_F(FieldAndSpaceEditors, TheChannelMatrixHasARowAndAColumnPerChannel)
{
    struct Case {
        int channels;
        int size;
        QStringList names;
    };
    const QList<Case> cases = {
        {1, 1, {"Mono"}},
        {2, 2, {"L", "R"}},
        {6, 6, {"L", "R", "C", "LFE", "Ls", "Rs"}},
        {3, 3, {"1", "2", "3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channels);
        Shown s = show(QStringLiteral("channelMixer"), 48000, nullptr, c.channels);
        auto *editor = qobject_cast<ChannelMatrixEditor *>(s.editor);
        ASSERT_TRUE(editor);
        EXPECT_EQ(editor->matrixSize(), c.size);
        EXPECT_EQ(editor->findChildren<ScrubValue *>().size(), c.size * c.size);
        QStringList labels;
        for (const QLabel *label : editor->findChildren<QLabel *>())
            labels.append(label->text());
        for (const QString &name : c.names) {
            EXPECT_TRUE(labels.contains(QStringLiteral("In ") + name)) << name.toStdString();
            EXPECT_TRUE(labels.contains(QStringLiteral("Out ") + name)) << name.toStdString();
        }
        auto *last = child<ScrubValue>(editor, QStringLiteral("mixCell_%1_%1").arg(c.size).toLatin1().constData());
        EXPECT_EQ(last->value(), 100.0) << "the diagonal passes each input through";
        EXPECT_EQ(editor->findChild<ScrubValue *>(QStringLiteral("mixCell_%1_1").arg(c.size + 1)), nullptr);
    }

    // A state without the first diagonal shows 100 there, and 0 where an off-diagonal gain
    // is missing.
    Shown s = show(QStringLiteral("channelMixer"), 48000, nullptr, 6);
    s.binding->setState(numbersOf({{"out1In2", 30.0}, {"out7In7", 50.0}}), QString());
    EXPECT_EQ(child<ScrubValue>(s.editor, "mixCell_1_1")->value(), 100.0);
    EXPECT_EQ(child<ScrubValue>(s.editor, "mixCell_2_1")->value(), 0.0);
    EXPECT_EQ(child<ScrubValue>(s.editor, "mixCell_1_2")->value(), 30.0);

    // A typed gain reaches its parameter, clamped to it; the gains outside the grid keep theirs.
    typeInto(child<ScrubValue>(s.editor, "mixCell_2_1"), QStringLiteral("-50"));
    EXPECT_EQ(s.binding->value(QStringLiteral("out2In1")), -50.0);
    typeInto(child<ScrubValue>(s.editor, "mixCell_3_3"), QStringLiteral("250"));
    EXPECT_EQ(s.binding->value(QStringLiteral("out3In3")), 200.0);
    EXPECT_EQ(s.binding->value(QStringLiteral("out7In7")), 50.0);
    EXPECT_EQ(s.binding->value(QStringLiteral("out1In2")), 30.0);
}

// A state that names none of the taps' values: the plot shows what the effect renders with
// its defaults. The echo's 300 ms, 35 % feedback and 35 % mix give repeats 20 log10 0.35 =
// -9.12 dB apart from -9.12 dB, five above -48 dB, over 5 x 300 x 1.15 = 1725 ms; the delay's
// 250 ms and 50 % mix one repeat at -6.02 dB over 250 x 1.15 = 287.5 ms.
TEST_F(FieldAndSpaceEditors, DelayValuesTheStateLacksShowAtTheirDefaults)
{
    struct Case {
        const char *effect;
        double time;
        int repeats;
        double first;
        double step;
        double span;
    };
    const Case cases[] = {
        {"echo", 300.0, 5, -9.1186, -9.1186, 1725.0},
        {"delay", 250.0, 1, -6.0206, 0.0, 287.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.effect);
        MemoryBinding binding(QString::fromLatin1(c.effect), nullptr);
        binding.setState(core::ParamValues(), QString());
        DelayTapsEditor editor(&binding, services(), nullptr);
        auto *plot = child<DelayTapsPlot>(&editor, "delayPlot");
        ASSERT_TRUE(plot);
        EXPECT_EQ(plot->timeLeft(), c.time);
        EXPECT_EQ(plot->timeRight(), c.time);
        EXPECT_EQ(plot->repeatCount(), c.repeats);
        for (int n = 1; n <= c.repeats; ++n)
            EXPECT_NEAR(plot->repeatLevel(n), c.first + (n - 1) * c.step, 1e-3) << n;
        EXPECT_DOUBLE_EQ(plot->xMax(), c.span);
    }
}

TEST_F(FieldAndSpaceEditors, DelayRepeatsFallByTheFeedbackEachTime)
{
    // echo at mix 50 %, feedback 35 %: the first repeat at 20 log10 0.5 = -6.02 dB, each next
    // one 20 log10 0.35 = -9.12 dB lower, five above -48 dB; with 300 ms times the axis spans
    // 5 x 300 x 1.15 = 1725 ms.
    Shown echo = show(QStringLiteral("echo"));
    auto *plot = child<DelayTapsPlot>(echo.editor, "delayPlot");
    echo.binding->setState(numbersOf({{"mix", 50.0}, {"feedback", 35.0}, {"crossFeedback", 0.0}, {"timeLeft", 300.0},
                                    {"timeRight", 300.0}}),
                           QString());
    EXPECT_EQ(plot->repeatCount(), 5);
    const double expected[] = {-6.0206, -15.1392, -24.2578, -33.3764, -42.4950};
    for (int n = 1; n <= 5; ++n)
        EXPECT_NEAR(plot->repeatLevel(n), expected[n - 1], 1e-3) << n;
    EXPECT_DOUBLE_EQ(plot->xMax(), 1725.0);
    EXPECT_EQ(plot->handleCount(), 2);

    struct Case {
        const char *effect;
        QHash<QString, double> values;
        int channels;
        int repeats;
        double left;
        double right;
        double span;
        bool synced;
    };
    const QList<Case> cases = {
        // No feedback parameter: one repeat; the axis is one time x 1.15.
        {"delay", {{"timeLeft", 250.0}, {"timeRight", 200.0}, {"mix", 50.0}}, 2, 1, 250.0, 200.0, 287.5, false},
        // Feedback and cross feedback above 98 % count as 0.98: 24 repeats, 8 on the axis.
        {"echo",
         {{"feedback", 60.0}, {"crossFeedback", 60.0}, {"mix", 50.0}, {"timeLeft", 100.0}, {"timeRight", 100.0}},
         2, 24, 100.0, 100.0, 920.0, false},
        // Synced at 120 BPM: a quarter note is 500 ms, a dotted eighth 375 ms.
        {"delay", {{"sync", 1.0}, {"tempo", 120.0}, {"noteLeft", 2.0}, {"noteRight", 8.0}}, 2, 1, 500.0, 375.0, 575.0,
         true},
        // A tempo of 0 counts as 1 BPM: a quarter note lasts a minute.
        {"delay", {{"sync", 1.0}, {"tempo", 0.0}, {"noteLeft", 2.0}, {"noteRight", 11.0}}, 2, 1, 60000.0, 10000.0,
         69000.0,
         true},
        // Mono: one channel; the right time does not stretch the axis.
        {"delay", {{"timeLeft", 100.0}, {"timeRight", 900.0}}, 1, 1, 100.0, 900.0, 115.0, false},
        // No mix, no repeats; a short delay still gets 50 ms.
        {"echo", {{"mix", 0.0}, {"timeLeft", 10.0}, {"timeRight", 10.0}}, 2, 0, 10.0, 10.0, 50.0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.effect << " " << c.span);
        Shown s = show(QString::fromLatin1(c.effect), 48000, nullptr, c.channels);
        auto *taps = child<DelayTapsPlot>(s.editor, "delayPlot");
        s.binding->setState(numbersOf(c.values), QString());
        EXPECT_EQ(taps->repeatCount(), c.repeats);
        EXPECT_DOUBLE_EQ(taps->timeLeft(), c.left);
        EXPECT_DOUBLE_EQ(taps->timeRight(), c.right);
        EXPECT_DOUBLE_EQ(taps->xMax(), c.span);
        EXPECT_EQ(taps->handleCount(), c.channels);
        EXPECT_EQ(taps->caption(), c.synced ? QStringLiteral("Synced to tempo") : QString());
        EXPECT_EQ(taps->handleAt(taps->handlePosition(0)), c.synced ? -1 : 0) << "synced handles cannot be grabbed";
    }

    // Without mix the handles sit 16 pixels above the bottom (left) and on it (right).
    Shown dry = show(QStringLiteral("echo"));
    auto *dryPlot = child<DelayTapsPlot>(dry.editor, "delayPlot");
    dry.binding->setValue(QStringLiteral("mix"), 0.0);
    EXPECT_DOUBLE_EQ(dryPlot->handlePosition(0).y(), dryPlot->plotRect().bottom() - 16.0);
    EXPECT_DOUBLE_EQ(dryPlot->handlePosition(1).y(), dryPlot->plotRect().bottom());

    // Drawn: the dry bar at the left edge reaches 20 log10(1 - mix) dB, the left channel's
    // first stem stands 1.5 pixels left of its time. At mix 50 % both reach -30 dB; at 0 %
    // the bar reaches 0 dB and there are no stems; at 100 % there is no bar.
    const auto pixelAt = [&](double x, double dB) {
        return dryPlot->grab().toImage().pixelColor(QPoint(int(x), int(dryPlot->yToPixel(dB))));
    };
    const double barX = dryPlot->plotRect().left() + 1.0;
    const QColor bright = ui::Theme::color(ui::Theme::textBright);
    const QColor accent = ui::Theme::color(ui::Theme::accent);
    struct Drawn {
        double mix;
        bool bar;
        bool stem;
    };
    for (const Drawn &d : {Drawn{50.0, true, true}, Drawn{0.0, true, false}, Drawn{100.0, false, true}}) {
        SCOPED_TRACE(d.mix);
        dry.binding->setValue(QStringLiteral("mix"), d.mix);
        const double stemX = dryPlot->xToPixel(dryPlot->timeLeft()) - 1.5;
        EXPECT_EQ(test::nearColor(pixelAt(barX, -30.0), bright), d.bar);
        EXPECT_EQ(test::nearColor(pixelAt(stemX, -40.0), accent), d.stem);
    }
}

TEST_F(FieldAndSpaceEditors, ADelayHandleDraggedSetsItsChannelsTime)
{
    Shown s = show(QStringLiteral("delay"));
    auto *plot = child<DelayTapsPlot>(s.editor, "delayPlot");
    const QRectF area = plot->plotRect();
    // The axis of 250 ms times runs to 287.5 ms; the left handle dropped at column x sets
    // the time of that column, and the axis only rescales when the drag ends.
    const QPoint from = pixel(plot->handlePosition(0));
    const int x = int(area.left() + 0.4 * area.width());
    QTest::mousePress(plot, Qt::LeftButton, {}, from);
    QTest::mouseMove(plot, QPoint(x, from.y()));
    EXPECT_DOUBLE_EQ(plot->xMax(), 287.5) << "the axis holds still under the mouse";
    QTest::mouseRelease(plot, Qt::LeftButton, {}, QPoint(x, from.y()));
    const double expected = 287.5 * (x - area.left()) / area.width();
    EXPECT_NEAR(s.binding->value(QStringLiteral("timeLeft")), expected, 1e-9);
    EXPECT_EQ(s.binding->value(QStringLiteral("timeRight")), 250.0);
    EXPECT_DOUBLE_EQ(plot->xMax(), 287.5) << "the right channel's 250 ms is now the longest";

    // To the right edge: the axis end.
    drag(plot, pixel(plot->handlePosition(1)), QPoint(int(area.right()) + 20, from.y() + 16));
    EXPECT_DOUBLE_EQ(s.binding->value(QStringLiteral("timeRight")), 287.5);
}

TEST_F(FieldAndSpaceEditors, TheTonePreviewShowsThreePeriodsAtFullScale)
{
    Shown s = show(QStringLiteral("generateTone"));
    auto *plot = child<GeneratePreviewPlot>(s.editor, "generatePlot");
    auto *caption = child<QLabel>(s.editor, "generateCaption");
    // 440 Hz: 128 samples a period at 56320 Hz, 385 samples over 3 / 440 s = 6.818 ms; a
    // sine starting at phase 0 peaks at +1 a quarter period in and is back at 0 after one.
    ASSERT_EQ(plot->samples().size(), 385);
    EXPECT_NEAR(plot->span(), 6.81818, 1e-5);
    EXPECT_EQ(plot->xLabels().first(), QStringLiteral("0.0 ms"));
    EXPECT_NEAR(plot->samples()[0], 0.0, 1e-3);
    EXPECT_NEAR(plot->samples()[32], 1.0, 1e-3);
    EXPECT_NEAR(plot->samples()[96], -1.0, 1e-3);
    EXPECT_NEAR(plot->samples()[256], 0.0, 1e-3);
    EXPECT_EQ(caption->text(), QStringLiteral("Sine, 440 Hz, -6.0 dB"));
    // Drawn across the plot: the first crest a quarter period in (sample 32 of 384 steps),
    // at the top of the -1.15..1.15 range less 0.15.
    const QRectF area = plot->plotRect();
    const QPointF crest(area.left() + area.width() * 32.0 / 384.0, area.bottom() - area.height() * 2.15 / 2.3);
    const QImage image = plot->grab().toImage();
    EXPECT_TRUE(test::nearColor(image.pixelColor(crest.toPoint()), ui::Theme::color(ui::Theme::accent), 60))
        << image.pixelColor(crest.toPoint()).name().toStdString();
    EXPECT_FALSE(
        test::nearColor(image.pixelColor((crest + QPointF(0, 8)).toPoint()), ui::Theme::color(ui::Theme::accent), 60));

    struct Case {
        QHash<QString, double> values;
        double span;
        QString firstLabel;
        QString caption;
    };
    const QList<Case> cases = {
        // 0.01 Hz is raised to 8 / 128 = 0.0625 Hz: 48 s for three periods.
        {{{"frequency", 0.01}}, 48000.0, "0 ms", "Sine, 0.0 Hz, -6.0 dB"},
        // 1000.3 Hz is previewed at 128038 / 128 = 1000.296875 Hz, the caption keeps the value set.
        {{{"frequency", 1000.3}}, 3000.0 / 1000.296875, "0.0 ms", "Sine, 1.00 kHz, -6.0 dB"},
        // A shape index beyond the list is the last shape.
        {{{"shape", 7.0}, {"frequency", 100.0}, {"level", -12.5}}, 30.0, "0 ms", "Triangle, 100 Hz, -12.5 dB"},
        {{{"sweep", 1.0}, {"sweepType", 1.0}, {"frequency", 2500.0}, {"endFrequency", 12000.0}},
         1.2,
         "0.00 ms",
         "Sine, 2.50 kHz to 12.0 kHz, logarithmic sweep, -6.0 dB"},
        {{{"sweep", 1.0}, {"sweepType", 0.0}, {"frequency", 440.0}, {"level", -200.0}},
         3000.0 / 440.0,
         "0.0 ms",
         "Sine, 440 Hz to 880 Hz, linear sweep, -inf dB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caption.toStdString());
        s.binding->setState(numbersOf(c.values), QString());
        EXPECT_NEAR(plot->span(), c.span, c.span * 1e-9);
        EXPECT_DOUBLE_EQ(plot->xMax(), plot->span());
        EXPECT_EQ(plot->xLabels().first(), c.firstLabel);
        EXPECT_EQ(caption->text(), c.caption);
    }
}

TEST_F(FieldAndSpaceEditors, TheNoisePreviewIsTheFirst512SamplesOfItsSeed)
{
    struct Case {
        int rate;
        double span;
    };
    // 512 samples at 44100 Hz last 11.610 ms; a rate of 500 Hz counts as 1000 Hz: 512 ms.
    for (const Case &c : {Case{44100, 512000.0 / 44100.0}, Case{500, 512.0}}) {
        Shown s = show(QStringLiteral("generateNoise"), c.rate);
        auto *plot = child<GeneratePreviewPlot>(s.editor, "generatePlot");
        EXPECT_EQ(plot->samples().size(), 512);
        EXPECT_NEAR(plot->span(), c.span, 1e-9) << c.rate;
    }
    Shown s = show(QStringLiteral("generateNoise"));
    auto *plot = child<GeneratePreviewPlot>(s.editor, "generatePlot");
    auto *caption = child<QLabel>(s.editor, "generateCaption");
    EXPECT_EQ(caption->text(), QStringLiteral("White noise, peak -12.0 dB"));
    const QList<float> first = plot->samples();
    const float peak = std::abs(*std::max_element(first.cbegin(), first.cend(),
                                                  [](float a, float b) { return std::abs(a) < std::abs(b); }));
    EXPECT_NEAR(peak, 1.0f, 1e-4) << "drawn at full scale whatever the level";
    s.binding->setValue(QStringLiteral("seed"), 2.0);
    EXPECT_NE(plot->samples(), first);
    s.binding->setValue(QStringLiteral("seed"), 1.0);
    EXPECT_EQ(plot->samples(), first) << "the same seed, the same noise";
    s.binding->setValue(QStringLiteral("color"), 2.0);
    EXPECT_EQ(caption->text(), QStringLiteral("Brown noise, peak -12.0 dB"));
}

TEST_F(FieldAndSpaceEditors, PitchFieldsConvertBetweenRatioAndSemitones)
{
    Shown s = show(QStringLiteral("pitchShift"));
    auto *editor = qobject_cast<PitchFieldsEditor *>(s.editor);
    ASSERT_TRUE(editor);
    auto *semitones = child<ScrubValue>(editor, "pitchSemitones");
    auto *cents = child<ScrubValue>(editor, "pitchCents");
    auto *ratio = child<ScrubValue>(editor, "pitchRatio");
    auto *down = child<QPushButton>(editor, "pitchOctaveDown");
    auto *up = child<QPushButton>(editor, "pitchOctaveUp");
    // ±24 semitones and ±100 cents reach 2^(±25/12) = 4.2378 and 0.23597.
    EXPECT_EQ(semitones->minimum(), -24.0);
    EXPECT_EQ(cents->maximum(), 100.0);
    EXPECT_NEAR(ratio->maximum(), 4.237852, 1e-6);
    EXPECT_NEAR(ratio->minimum(), 0.235968, 1e-6);

    // A ratio typed in: the nearest whole semitones, the rest in cents; 12 log2 1.5 = 7.01955.
    struct Case {
        const char *typed;
        double semitones;
        double cents;
    };
    const Case cases[] = {
        {"2", 12.0, 0.0},
        {"1.5", 7.0, 1.955001},
        {"0.75", -5.0, 1.955001},  // -4.98045
        {"0.5", -12.0, 0.0},
        {"1.03", 1.0, -48.826795}, // 0.51173 semitones round up to 1
        // Beyond the field's range a typed ratio is held at its end: 2^(25/12) is 25
        // semitones, held at 24 with +100 cents. A typed 0 or -1 is held at the smallest
        // ratio to the field's four decimals, 0.2360: 12 log2 0.236 = -24.99769.
        {"8", 24.0, 100.0},
        {"0", -24.0, -99.769482},
        {"-1", -24.0, -99.769482},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        typeInto(ratio, QString::fromLatin1(c.typed));
        EXPECT_EQ(s.binding->value(QStringLiteral("semitones")), c.semitones);
        EXPECT_NEAR(s.binding->value(QStringLiteral("cents")), c.cents, 1e-5);
    }
    // Semitones and cents shown: +7 st and +50 ct make 2^(7.5 / 12) = 1.5422. A ratio of 0
    // or below changes nothing.
    s.binding->setState(numbersOf({{"semitones", 7.0}, {"cents", 50.0}}), QString());
    EXPECT_EQ(semitones->value(), 7.0);
    EXPECT_EQ(cents->value(), 50.0);
    EXPECT_NEAR(ratio->value(), 1.542211, 1e-6);
    editor->setFromRatio(0.0);
    editor->setFromRatio(-2.0);
    EXPECT_EQ(s.binding->value(QStringLiteral("semitones")), 7.0);
    EXPECT_EQ(s.binding->value(QStringLiteral("cents")), 50.0);

    // Octave buttons: from +15 only down; from -12 both.
    s.binding->setValue(QStringLiteral("semitones"), 15.0);
    EXPECT_FALSE(up->isEnabled());
    EXPECT_TRUE(down->isEnabled());
    down->click();
    EXPECT_EQ(s.binding->value(QStringLiteral("semitones")), 3.0);
    s.binding->setValue(QStringLiteral("semitones"), -12.0);
    EXPECT_TRUE(down->isEnabled());
    EXPECT_TRUE(up->isEnabled());
    up->click();
    EXPECT_EQ(s.binding->value(QStringLiteral("semitones")), 0.0);

    // A scrub of the semitones field moves a quarter semitone a pixel: 20 pixels, +5.
    scrub(semitones, 20);
    EXPECT_EQ(s.binding->value(QStringLiteral("semitones")), 5.0);

    // An effect without these parameters gets ±24 and ±100.
    MemoryBinding bare(QStringLiteral("test.bare"), nullptr);
    PitchFieldsEditor fallback(&bare, services(), nullptr);
    EXPECT_EQ(child<ScrubValue>(&fallback, "pitchSemitones")->maximum(), 24.0);
    EXPECT_EQ(child<ScrubValue>(&fallback, "pitchCents")->minimum(), -100.0);
}

TEST_F(FieldAndSpaceEditors, TheStretchDurationFollowsTheActiveFile)
{
    Shown s = show(QStringLiteral("stretch"));
    auto *editor = qobject_cast<StretchFieldsEditor *>(s.editor);
    ASSERT_TRUE(editor);
    auto *ratio = child<ScrubValue>(editor, "stretchRatio");
    auto *duration = child<TimeEdit>(editor, "stretchDuration");
    auto *original = child<QLabel>(editor, "stretchOriginal");
    auto *hint = child<QLabel>(editor, "stretchHint");
    EXPECT_EQ(ratio->minimum(), 25.0);
    EXPECT_EQ(ratio->maximum(), 400.0);
    EXPECT_FALSE(duration->isEnabled());
    EXPECT_EQ(duration->frames(), 0);
    EXPECT_EQ(original->text(), QStringLiteral("No file open"));
    EXPECT_TRUE(hint->isVisible());

    // A second of audio at 48 kHz, no selection: the whole file; ratio 150 makes 72000
    // frames, within 25 % .. 400 % = 12000 .. 192000.
    services::WaveItem *wave = openTone();
    ASSERT_TRUE(wave);
    s.binding->setValue(QStringLiteral("ratio"), 150.0);
    EXPECT_EQ(editor->sourceFrames(), 48000);
    EXPECT_TRUE(duration->isEnabled());
    EXPECT_FALSE(hint->isVisible());
    EXPECT_EQ(duration->frames(), 72000);
    EXPECT_EQ(duration->minimum(), 12000);
    EXPECT_EQ(duration->maximum(), 192000);
    EXPECT_EQ(original->text(), QStringLiteral("0:01.000"));

    // A selection of 24000 frames; a new duration of 0.75 s (36000 frames) typed in is 150 %.
    wave->selection()->setRange({12000, 24000});
    EXPECT_EQ(editor->sourceFrames(), 24000);
    EXPECT_EQ(duration->frames(), 36000);
    duration->setFocus();
    duration->selectAll();
    QTest::keyClicks(duration, QStringLiteral("0:00.250"));
    QTest::keyClick(duration, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(s.binding->value(QStringLiteral("ratio")), 50.0) << "12000 of 24000 frames";
    EXPECT_EQ(ratio->value(), 50.0);

    // The ratio typed in moves the duration.
    typeInto(ratio, QStringLiteral("200"));
    EXPECT_EQ(s.binding->value(QStringLiteral("ratio")), 200.0);
    EXPECT_EQ(duration->frames(), 48000);
    // Another file made active is followed: 2 s at 44.1 kHz, twice as long at 200 %.
    services::WaveItem *other = openWave(tone(QStringLiteral("other.wav"), 1, 44100, 2.0));
    ASSERT_TRUE(other);
    EXPECT_EQ(editor->sourceFrames(), 88200);
    EXPECT_EQ(duration->frames(), 176400);
    EXPECT_EQ(duration->sampleRate(), 44100);
    EXPECT_EQ(original->text(), QStringLiteral("0:02.000"));
}

TEST_F(FieldAndSpaceEditors, InATrackRackEachScrubOrDragIsOneUndoStep)
{
    Multitrack m = multitrack();
    model::Session *model = m.model();
    struct Case {
        const char *effect;
        std::function<void(CustomEditor *)> edit;
        const char *title;
    };
    const QList<Case> cases = {
        {"channelMixer", [](CustomEditor *e) { scrub(child<ScrubValue>(e, "mixCell_1_2"), 60); }, "Edit Channel Mix"},
        {"pitchShift", [](CustomEditor *e) { scrub(child<ScrubValue>(e, "pitchCents"), 40); }, "Edit Cents"},
        {"pitchShift", [](CustomEditor *e) { typeInto(child<ScrubValue>(e, "pitchRatio"), QStringLiteral("1.5")); },
         "Edit Frequency Ratio"},
        {"echo",
         [](CustomEditor *e) {
             auto *plot = child<DelayTapsPlot>(e, "delayPlot");
             drag(plot, pixel(plot->handlePosition(0)), pixel(plot->handlePosition(0)) + QPoint(50, 0));
         },
         "Edit Left Delay Time"},
        {"studioReverb",
         [](CustomEditor *e) {
             auto *plot = child<ReverbSketchPlot>(e, "reverbPlot");
             drag(plot, pixel(plot->handlePosition(1)), pixel(plot->handlePosition(1)) + QPoint(-40, 0));
         },
         "Edit Decay Time"},
        {"convolutionReverb",
         [](CustomEditor *e) {
             auto *plot = child<ConvolutionImpulsePlot>(e, "irPlot");
             drag(plot, pixel(plot->handlePosition(1)), pixel(plot->handlePosition(1)) + QPoint(-60, 0));
         },
         "Edit Impulse Length"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        CustomEditor *editor = trackSlotEditor(m, QString::fromLatin1(c.effect));
        ASSERT_TRUE(editor);
        const int steps = model->historyIndex();
        c.edit(editor);
        EXPECT_EQ(model->historyIndex(), steps + 1);
        EXPECT_EQ(model->undoText(), QString::fromLatin1(c.title));
        closeEffectWindows();
    }

    // Loading an impulse sets the data and the source in one step; undoing it brings the
    // built-in hall back.
    auto *reverb = qobject_cast<ConvolutionImpulseEditor *>(trackSlotEditor(m, QStringLiteral("convolutionReverb")));
    ASSERT_TRUE(reverb);
    auto *facts = child<QLabel>(reverb, "irFacts");
    choose(soxFile(QStringLiteral("room.wav"), 2, 48000, 0.25));
    const int steps = model->historyIndex();
    child<QPushButton>(reverb, "irLoad")->click();
    EXPECT_EQ(model->historyIndex(), steps + 1);
    EXPECT_EQ(model->undoText(), QStringLiteral("Load Impulse"));
    EXPECT_EQ(facts->text(), QStringLiteral("room.wav, 0.25 s, 48000 Hz, stereo"));
    ASSERT_TRUE(model->undo());
    EXPECT_EQ(child<QComboBox>(reverb, "irSource")->currentIndex(), 1);
    EXPECT_TRUE(facts->text().startsWith(QStringLiteral("Hall, "))) << facts->text().toStdString();
    EXPECT_EQ(reverb->displayedImpulse().channels, 2);
}

TEST_F(FieldAndSpaceEditors, TheReverbSketchSetsPreDelayAndDecay)
{
    Shown s = show(QStringLiteral("studioReverb"));
    auto *plot = child<ReverbSketchPlot>(s.editor, "reverbPlot");
    EXPECT_TRUE(s.editor->coveredParameters().isEmpty());
    // Pre-delay 20 ms and decay 1.8 s: the axis ends at 1.82 x 1.25 = 2.275 s.
    EXPECT_DOUBLE_EQ(plot->xMax(), 2.275);
    s.binding->setState(numbersOf({{"preDelay", 0.0}, {"decay", 0.1}}), QString());
    EXPECT_DOUBLE_EQ(plot->xMax(), 0.5) << "at least half a second";

    struct Case {
        double damping;
        double earlyLevel;
        double highShare; // of the tail's length; 0 for no line
        bool label;
        int alpha;
        int reflections;
    };
    const Case cases[] = {
        {0.0, -4.0, 0.0, false, 70, 6},
        {10.0, -4.0, 0.925, false, 66, 6},
        {100.0, -65.0, 0.25, true, 30, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.damping);
        s.binding->setState(numbersOf({{"dampingHf", c.damping}, {"earlyLevel", c.earlyLevel}, {"decay", 2.0}}),
                            QString());
        const double tail = plot->tailEnd() - plot->preDelay();
        EXPECT_NEAR(tail, 78.0 * 2.0 / 60.0, 1e-12) << "-78 dB reached at 60 dB per decay time";
        const double high = c.highShare > 0.0 ? (plot->highEnd() - plot->preDelay()) / tail : plot->highEnd();
        EXPECT_NEAR(high, c.highShare, 1e-12);
        EXPECT_EQ(plot->showsHighLabel(), c.label);
        EXPECT_EQ(plot->tailAlpha(), c.alpha);
        EXPECT_EQ(plot->reflections().size(), c.reflections);
    }
    // -65, -67.5, -70 dB; the first 7 ms x (1.2 x 0.5 + 0.4) after the 20 ms pre-delay.
    EXPECT_DOUBLE_EQ(plot->reflections().last().y(), -70.0);
    EXPECT_NEAR(plot->reflections().first().x(), 0.027, 1e-12);

    // The tail's end dragged left of its start: a negative decay, raised to 0.2 s; the axis
    // holds during the drag and follows after it.
    s.binding->setState(numbersOf({{"preDelay", 100.0}, {"decay", 2.0}}), QString());
    const double before = plot->xMax();
    const QRectF area = plot->plotRect();
    const QPoint end = pixel(plot->handlePosition(1));
    QTest::mousePress(plot, Qt::LeftButton, {}, end);
    QTest::mouseMove(plot, QPoint(int(area.left()) + 2, end.y()));
    EXPECT_EQ(s.binding->value(QStringLiteral("decay")), 0.2);
    EXPECT_DOUBLE_EQ(plot->xMax(), before);
    QTest::mouseRelease(plot, Qt::LeftButton, {}, QPoint(int(area.left()) + 2, end.y()));
    EXPECT_DOUBLE_EQ(plot->xMax(), 0.5);

    // The tail's start dragged a quarter into the 0.5 s axis: about 125 ms pre-delay.
    const int quarter = int(std::lround(area.left() + 0.25 * area.width()));
    drag(plot, pixel(plot->handlePosition(0)), QPoint(quarter, end.y()));
    const double t = 0.5 * (quarter - area.left()) / area.width();
    EXPECT_NEAR(s.binding->value(QStringLiteral("preDelay")), t * 1000.0, 1e-9);
}

TEST_F(FieldAndSpaceEditors, AnImpulseLoadedFromAFileIsOneEdit)
{
    Shown s = show(QStringLiteral("convolutionReverb"), 44100);
    auto *editor = qobject_cast<ConvolutionImpulseEditor *>(s.editor);
    ASSERT_TRUE(editor);
    auto *source = child<QComboBox>(editor, "irSource");
    auto *facts = child<QLabel>(editor, "irFacts");
    auto *plot = child<ConvolutionImpulsePlot>(editor, "irPlot");
    ASSERT_EQ(source->count(), 4);
    EXPECT_EQ(source->currentIndex(), 1);
    ASSERT_TRUE(plot->hasImpulse());
    EXPECT_EQ(plot->drawnChannels(), 2);
    const double hall = double(editor->displayedImpulse().frames) / 44100.0;
    EXPECT_EQ(facts->text(), QStringLiteral("Hall, %1 s, 44100 Hz, stereo").arg(hall, 0, 'f', 2));

    // "Custom Impulse" with nothing loaded: no impulse, no handles.
    emit source->activated(3);
    EXPECT_EQ(s.binding->value(QStringLiteral("source")), 3.0);
    EXPECT_FALSE(plot->hasImpulse());
    EXPECT_EQ(plot->handleAt(plot->handlePosition(0)), -1);
    EXPECT_EQ(facts->text(), QStringLiteral("No impulse loaded. Choose a built-in impulse or load a file."));
    emit source->activated(0);

    // A cancelled dialog does nothing.
    choose(QString());
    child<QPushButton>(editor, "irLoad")->click();
    EXPECT_TRUE(s.binding->data(QStringLiteral("impulse")).isEmpty());

    // Thirty seconds at 44100 Hz: the first 20 x 44100 frames, and a note saying so.
    choose(soxFile(QStringLiteral("long.wav"), 1, 44100, 30.0));
    child<QPushButton>(editor, "irLoad")->click();
    core::AudioBuffer stored;
    int rate = 0;
    ASSERT_TRUE(dsp::readImpulseResponse(s.binding->data(QStringLiteral("impulse")), &stored, &rate));
    EXPECT_EQ(stored.frames, 882000);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(s.binding->value(QStringLiteral("source")), 3.0);
    EXPECT_EQ(messages, QStringList{QStringLiteral("The impulse was cut to its first 20 seconds.")});
    EXPECT_EQ(facts->text(), QStringLiteral("long.wav, 20.00 s, 44100 Hz, mono"));
    EXPECT_EQ(plot->drawnChannels(), 1);

    // Four channels of half a second at 48 kHz: two drawn, four named.
    messages.clear();
    choose(soxFile(QStringLiteral("four.wav"), 4, 48000, 0.5));
    child<QPushButton>(editor, "irLoad")->click();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(facts->text(), QStringLiteral("four.wav, 0.50 s, 48000 Hz, 4 channels"));
    EXPECT_EQ(plot->drawnChannels(), 2);
    EXPECT_DOUBLE_EQ(plot->length(), 0.5);

    // Without pre-delay the waveform (a sine, full height once normalised) starts at the
    // plot's left edge; 100 ms of pre-delay shade the start instead, the text colour at
    // alpha 14 over the background.
    const auto corner = [plot] {
        const QRectF r = plot->plotRect();
        return plot->grab().toImage().pixelColor(QPoint(int(r.left()) + 4, int(r.top()) + 4));
    };
    const QColor background = ui::Theme::color(ui::Theme::histogramBackground);
    EXPECT_EQ(corner(), ui::Theme::color(ui::Theme::accent));
    s.binding->setValue(QStringLiteral("preDelay"), 100.0);
    const QColor text = ui::Theme::color(ui::Theme::text);
    const QColor shaded = corner();
    for (const auto &[got, under, over] : {std::tuple{shaded.red(), background.red(), text.red()},
                                           std::tuple{shaded.green(), background.green(), text.green()},
                                           std::tuple{shaded.blue(), background.blue(), text.blue()}})
        EXPECT_NEAR(got, under + (over - under) * 14.0 / 255.0, 1.5);
    EXPECT_DOUBLE_EQ(plot->xMax(), 0.6);
    s.binding->setValue(QStringLiteral("preDelay"), 0.0);

    // The start line dragged past the end stops 1 ms before it; the length line dragged left
    // of the start line is raised to the parameter's minimum of 1 %.
    const QRectF area = plot->plotRect();
    drag(plot, pixel(plot->handlePosition(0)), QPoint(int(area.right()) + 30, int(area.center().y())));
    EXPECT_DOUBLE_EQ(s.binding->value(QStringLiteral("irStart")), 499.0);
    s.binding->setValue(QStringLiteral("irStart"), 100.0);
    drag(plot, pixel(plot->handlePosition(1)), QPoint(int(area.left()) + 3, int(area.center().y())));
    EXPECT_EQ(s.binding->value(QStringLiteral("irLength")), 1.0);
    // Switching to a built-in impulse names it by the choice.
    emit source->activated(2);
    EXPECT_TRUE(facts->text().startsWith(QStringLiteral("Plate, "))) << facts->text().toStdString();
}

// Files whose headers lie: data sizes far beyond the file are read for the frames the file
// holds; a rate and a channel count far out of range are refused with a message at once.
// Either way it is quick and nothing large is taken from memory. The readers already refuse
// more than 8 channels and rates outside 1000..768000 Hz when they open a file; the editor's
// own check stands behind them.
TEST_F(FieldAndSpaceEditors, LyingImpulseHeadersAllocateNothingLarge)
{
    Shown s = show(QStringLiteral("convolutionReverb"));
    auto *load = child<QPushButton>(s.editor, "irLoad");

    // A WAV header of float samples with a data chunk of 4 GiB - 16 bytes, holding 64 bytes.
    const auto wav = [&](const QString &name, quint16 channels, quint32 rate) {
        QByteArray b("RIFF\0\0\0\0WAVEfmt ", 16);
        const auto le32 = [&](quint32 v) { b.append(reinterpret_cast<const char *>(&v), 4); };
        const auto le16 = [&](quint16 v) { b.append(reinterpret_cast<const char *>(&v), 2); };
        le32(16);
        le16(3);
        le16(channels);
        le32(rate);
        le32(rate * 4u * channels);
        le16(quint16(4 * channels));
        le16(32);
        b.append("data", 4);
        le32(0xFFFFFFF0u);
        b.append(QByteArray(64, '\0'));
        QFile f(file(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(b);
        return f.fileName();
    };
    // A Sun audio header (big-endian) of float samples with an unknown data size.
    const auto au = [&](const QString &name, quint32 channels, quint32 rate) {
        QByteArray b(".snd", 4);
        const auto be32 = [&](quint32 v) {
            const quint32 big = qToBigEndian(v);
            b.append(reinterpret_cast<const char *>(&big), 4);
        };
        be32(24);
        be32(0xFFFFFFFFu);
        be32(6);
        be32(rate);
        be32(channels);
        b.append(QByteArray(4096, '\0'));
        QFile f(file(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(b);
        return f.fileName();
    };
    struct Case {
        QString path;
        QString message; // its start; empty when the file is read for what it holds
        qint64 frames;   // of the impulse stored
    };
    const QList<Case> cases = {
        // Sizes beyond the file: only the frames it holds are read.
        {wav(QStringLiteral("long.wav"), 2, 48000), QString(), 8},
        {au(QStringLiteral("open.au"), 2, 48000), QString(), 512},
        // 65535 channels at 4294967295 Hz, and 2 at that rate.
        {wav(QStringLiteral("liar.wav"), 65535, 0xFFFFFFFFu),
         QStringLiteral("Could not load the impulse from liar.wav: "), 0},
        {wav(QStringLiteral("fast.wav"), 2, 0xFFFFFFFFu), QStringLiteral("Could not load the impulse from fast.wav: "),
         0},
        {au(QStringLiteral("wide.au"), 64, 48000),
         QStringLiteral("Could not load the impulse from wide.au: wide.au has 64 channels; at most 8 are supported."),
         0},
        {au(QStringLiteral("fast.au"), 2, 3000000u), QStringLiteral("Could not load the impulse from fast.au"), 0},
        {soxFile(QStringLiteral("ten.au"), 10, 8000, 0.1),
         QStringLiteral("Could not load the impulse from ten.au: ten.au has 10 channels; at most 8 are supported."),
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        messages.clear();
        s.binding->setState(core::ParamValues(), QString());
        choose(c.path);
        // What a header claims is never taken or read: nothing large is allocated, at once or
        // piece by piece.
        const test::RealtimeViolations seen = test::realtimeViolationsDuring([&] { load->click(); });
        EXPECT_LT(seen.largestAllocation, size_t(16) << 20);
        EXPECT_LT(seen.allocatedBytes, size_t(16) << 20) << seen.allocations << " allocations";
        core::AudioBuffer stored;
        const bool read = dsp::readImpulseResponse(s.binding->data(QStringLiteral("impulse")), &stored, nullptr);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
            ASSERT_TRUE(read);
            EXPECT_EQ(stored.frames, c.frames);
            EXPECT_EQ(s.binding->value(QStringLiteral("source")), 3.0);
            continue;
        }
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].startsWith(c.message)) << messages[0].toStdString();
        EXPECT_FALSE(read) << "nothing stored";
        EXPECT_EQ(s.binding->value(QStringLiteral("source")), 1.0);
    }
}
