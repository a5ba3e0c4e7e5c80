// The effect window: on a file (settings in memory, previewed on the fake device, applied as
// one document operation) and on a rack slot (every change straight into the rack, with its
// mix and bypass), one window per file and effect or per slot.
#include "EffectsFixture.h"

#include "core/EffectCatalog.h"
#include "model/Session.h"
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/EffectApplier.h"
#include "services/PreviewEngine.h"
#include "services/live/TransportService.h"
#include "ui/kit/PropertyBus.h"
#include "ui/kit/SliderRow.h"
#include "ui/kit/UiState.h"
#include "ui/panels/effects/EffectEditorWindow.h"
#include "ui/panels/effects/EffectLauncher.h"
#include "ui/panels/effects/EffectMeterStrip.h"
#include "ui/panels/effects/GenericEditor.h"
#include "ui/panels/effects/RackSlotBinding.h"
#include "ui/panels/effects/RackTarget.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <iostream>

using namespace cv;
using namespace cv::ui::panels;
using cv::ui::SliderRow;
using cv::core::normalizeParams;
using cv::services::EffectRequest;

namespace {

template<typename T = QWidget>
T *part(QWidget *window, const char *name)
{
    return window ? window->findChild<T *>(QString::fromLatin1(name)) : nullptr;
}

SliderRow *sliderRowOf(QWidget *window, const QString &id)
{
    return window->findChild<SliderRow *>(QStringLiteral("param.") + id);
}

// Types a value into a slider row as a user does: Return opens the value field, Return
// again takes the typed number.
void typeValue(SliderRow *row, const QString &text)
{
    ASSERT_TRUE(row);
    QTest::keyClick(row, Qt::Key_Return);
    QLineEdit *field = row->editor();
    ASSERT_TRUE(field);
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

double peakOf(const float *samples, core::Frames count)
{
    double peak = 0.0;
    for (core::Frames i = 0; i < count; ++i)
        peak = std::max(peak, double(std::fabs(samples[i])));
    return peak;
}

// Drags a slider row's handle to the place of `value`, in a few moves, and lets go.
void dragTo(SliderRow *row, double value, QWidget *closeMidway = nullptr)
{
    const QPoint from = row->handleCenter().toPoint();
    const QRect groove = row->grooveRect();
    const QPoint to(groove.left() + int(std::lround(row->toPosition(value) * groove.width())), from.y());
    QTest::mousePress(row, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 4; ++step) {
        const QPointF at = QPointF(from) + QPointF(to - from) * (step / 4.0);
        QMouseEvent move(QEvent::MouseMove, at, row->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(row, &move);
    }
    if (closeMidway) {
        closeMidway->close();
        return;
    }
    QTest::mouseRelease(row, Qt::LeftButton, {}, to);
}

struct EffectWindows : ::testing::Test, test::EffectsFixture {
};

} // namespace

TEST_F(EffectWindows, AFileHasOneWindowPerEffect)
{
    services::WaveItem *first = openTone();
    services::WaveItem *second = openWave(tone(QStringLiteral("second.wav"), 1));
    QPointer<QWidget> window = openEffectWindow(services(), first, QStringLiteral("amplify"));
    ASSERT_TRUE(window);
    EXPECT_EQ(window->objectName(), QStringLiteral("effectDialog.amplify"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Effect - Amplify"));
    EXPECT_EQ(ui::bus::editedItem.value(window, nullptr), first);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowFlags() & Qt::Tool);
    EXPECT_EQ(openEffectWindow(services(), first, QStringLiteral("amplify")), window) << "raised, not opened again";
    QWidget *other = openEffectWindow(services(), second, QStringLiteral("amplify"));
    EXPECT_NE(other, window);
    EXPECT_EQ(findEffectWindow(QStringLiteral("effectDialog.amplify"), second), other);
    EXPECT_EQ(effectWindows(), (QList<QWidget *>{window, other}));
    EXPECT_EQ(openEffectWindow(services(), nullptr, QStringLiteral("amplify")), nullptr);
    EXPECT_EQ(openEffectWindow(services(), first, QStringLiteral("noSuchEffect")), nullptr);

    auto *binding = static_cast<EffectEditorWindow *>(other)->binding();
    EXPECT_EQ(binding->channelCount(), 1) << "the file's format";
    EXPECT_EQ(binding->sampleRate(), 48000);

    // What it is made of, top to bottom; a file window has no mix.
    EXPECT_TRUE(part<QToolButton>(window, "effectPower")->isChecked());
    EXPECT_TRUE(part(window, "presetCombo"));
    EXPECT_EQ(part(window, "customEditor"), nullptr);
    EXPECT_EQ(part(window, "effectMeters"), nullptr) << "amplify has no readouts";
    EXPECT_TRUE(part<QScrollArea>(window, "effectControls")->isVisible());
    EXPECT_TRUE(part(window, "genericEditor"));
    EXPECT_EQ(part(window, "effectMix"), nullptr);
    EXPECT_TRUE(part<QToolButton>(window, "effectPreviewLoop")->isChecked());
    EXPECT_FALSE(part<QToolButton>(window, "effectPreviewBypass")->isChecked());
    EXPECT_TRUE(part<QPushButton>(window, "effectApply")->isDefault());
    EXPECT_TRUE(part<QPushButton>(window, "effectApply")->isEnabled());
    EXPECT_FALSE(part(window, "effectRefusal")->isVisible());
    EXPECT_TRUE(part(window, "effectClose"));

    // The file closing takes its window along.
    ASSERT_TRUE(session->close(first, [](services::OpenItem *, bool) { return services::CloseAnswer::Discard; }).ok);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 2000));
    closeEffectWindows();
    EXPECT_TRUE(effectWindows().isEmpty());
}

TEST_F(EffectWindows, TheWindowSizeStaysInItsBoundsAndEveryPartIsShownOnlyWhenItHasSomething)
{
    services::WaveItem *wave = openTone();
    for (const char *id : {"amplify", "deEsser", "parametricEq", "test.rows", "test.bare", "test.custom"}) {
        SCOPED_TRACE(id);
        QWidget *window = openEffectWindow(services(), wave, QString::fromLatin1(id));
        ASSERT_TRUE(window);
        // Its whole content where the screen has room for it, never more than the screen.
        const QSize room = window->screen()->availableGeometry().size();
        EXPECT_GE(window->width(), std::min(std::max(380, window->sizeHint().width()), room.width() - 32));
        EXPECT_GE(window->height(), std::min(std::max(200, window->sizeHint().height()), room.height() - 64));
        EXPECT_LE(window->width(), room.width());
        EXPECT_LE(window->height(), room.height());
    }
    QWidget *deEsser = findEffectWindow(QStringLiteral("effectDialog.deEsser"), wave);
    EXPECT_TRUE(part(deEsser, "effectMeters")->isVisible());

    QWidget *bare = findEffectWindow(QStringLiteral("effectDialog.test.bare"), wave);
    auto *note = part<QLabel>(bare, "effectNoSettings");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), QStringLiteral("This effect has no settings."));
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(part(bare, "effectControls")->isVisible());

    QWidget *drawn = findEffectWindow(QStringLiteral("effectDialog.test.custom"), wave);
    EXPECT_TRUE(part(drawn, "customEditor"));
    EXPECT_EQ(part(drawn, "effectMeters"), nullptr) << "the editor shows the readouts itself";
    EXPECT_FALSE(part(drawn, "effectControls")->isVisible()) << "it covers every parameter";
    EXPECT_EQ(part(drawn, "effectNoSettings"), nullptr);
}

// A window lower than its rows scrolls them down, never sideways: the bar they scroll under
// took its width from the rows, which then scrolled sideways too (Adaptive Noise Reduction,
// mono and stereo).
TEST_F(EffectWindows, RowsTallerThanTheWindowScrollOnlyDown)
{
    for (const int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        services::WaveItem *wave = openTone(channels);
        QWidget *window = openEffectWindow(services(), wave, QStringLiteral("adaptiveNoiseReduction"));
        ASSERT_TRUE(window);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        auto *controls = part<QScrollArea>(window, "effectControls");
        ASSERT_TRUE(controls);
        // Lower than the rows, as a small screen makes it.
        window->resize(window->width(), window->minimumSizeHint().height());
        EXPECT_TRUE(QTest::qWaitFor([&] { return controls->verticalScrollBar()->isVisible(); }, 3000))
            << "the rows fit: nothing to check";
        EXPECT_TRUE(QTest::qWaitFor([&] { return !controls->horizontalScrollBar()->isVisible(); }, 3000))
            << "the rows need " << controls->widget()->minimumSizeHint().width() << " beside a bar, in "
            << controls->viewport()->width();
        closeEffectWindows();
    }
}

// Amplify with the channels unlinked and channel 2 at -6 dB, set through the rows and applied
// with the button: sox measures channel 1 as it was (-12.04 dBFS, a quarter of full scale)
// and channel 2 6 dB lower.
TEST_F(EffectWindows, ApplyRunsTheSettingsOfTheRowsAsOneDocumentStep)
{
    if (!test::haveTool("sox"))
        GTEST_SKIP() << "sox is missing";
    services::WaveItem *wave = openTone();
    model::WaveDocument *document = wave->document();
    const int steps = document->historyIndex();
    QPointer<QWidget> window = openEffectWindow(services(), wave, QStringLiteral("amplify"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto *link = window->findChild<QCheckBox *>(QStringLiteral("param.link"));
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(8, link->height() / 2));
    auto *editor = part<GenericEditor>(window, "genericEditor");
    EXPECT_TRUE(editor->isRowVisible(QStringLiteral("gainCh2"))) << "shown once the channels are unlinked";
    typeValue(sliderRowOf(window, QStringLiteral("gainCh2")), QStringLiteral("-6"));

    QTest::mouseClick(part<QPushButton>(window, "effectApply"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 30000)) << "the window closes once applied";
    EXPECT_EQ(document->historyIndex(), steps + 1);
    EXPECT_FALSE(document->undoText().isEmpty());
    const core::ParamValues applied = lastAppliedParams(QStringLiteral("amplify"));
    EXPECT_EQ(applied.number(QStringLiteral("link"), 1.0), 0.0);
    EXPECT_EQ(applied.number(QStringLiteral("gainCh2")), -6.0);

    const auto stats = test::soxStats(exported(wave, QStringLiteral("amplified.wav")));
    ASSERT_TRUE(stats.count(QStringLiteral("Pk lev dB")));
    const QList<double> peaks = stats.at(QStringLiteral("Pk lev dB"));
    ASSERT_EQ(peaks.size(), 3);
    EXPECT_NEAR(peaks[1], 20.0 * std::log10(0.25), 0.05);
    EXPECT_NEAR(peaks[2], 20.0 * std::log10(0.25) - 6.0, 0.05);
}

TEST_F(EffectWindows, ApplyWaitsWhileTheFileIsBusyAndAGeneratorNeedsNoSelectionCheck)
{
    services::WaveItem *wave = openTone();
    QWidget *window = openEffectWindow(services(), wave, QStringLiteral("amplify"));
    auto *apply = part<QPushButton>(window, "effectApply");
    auto *refusal = part<QLabel>(window, "effectRefusal");
    const int operation = session->beginOperation(wave, {});
    ASSERT_TRUE(wave->isBusy());
    EXPECT_FALSE(apply->isEnabled());
    // The services' one wording of a busy file.
    const QString busy = QStringLiteral("Another operation is still running on \"%1\".").arg(wave->displayName());
    EXPECT_EQ(refusal->text(), busy);
    EXPECT_EQ(apply->toolTip(), busy);
    EXPECT_TRUE(refusal->isVisible());
    EXPECT_EQ(static_cast<EffectEditorWindow *>(window)->apply(), 0);
    session->finishOperation(operation, services::OpResult::success());
    EXPECT_TRUE(apply->isEnabled());
    EXPECT_FALSE(refusal->isVisible());

    // A generator writes over the selection, or makes audio where there is none: no check.
    QPointer<QWidget> tones = openEffectWindow(services(), wave, QStringLiteral("generateTone"));
    EXPECT_FALSE(part(tones, "effectRefusal")->isVisible());
    const int steps = wave->document()->historyIndex();
    QTest::mouseClick(part<QPushButton>(tones, "effectApply"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tones.isNull(); }, 30000));
    EXPECT_EQ(wave->document()->historyIndex(), steps + 1);
    EXPECT_GT(wave->document()->data()->length(), 0);
}

// Preview on the fake device: what the device plays is the file through the window's
// settings (-6 dB: half the amplitude), the power button lets the unprocessed file through,
// and a preview that is not looped unchecks Preview once playing has ended.
TEST_F(EffectWindows, PreviewPlaysTheWindowsSettingsOnTheDevice)
{
    startEngine();
    services::WaveItem *wave = openTone();
    QWidget *window = openEffectWindow(services(), wave, QStringLiteral("amplify"));
    auto *preview = part<QToolButton>(window, "effectPreviewPlay");
    auto *loop = part<QToolButton>(window, "effectPreviewLoop");
    auto *power = part<QToolButton>(window, "effectPower");
    auto *bypass = part<QToolButton>(window, "effectPreviewBypass");
    ASSERT_TRUE(preview->isEnabled());
    typeValue(sliderRowOf(window, QStringLiteral("gain")), QStringLiteral("-6"));
    QTest::mouseClick(loop, Qt::LeftButton);
    EXPECT_FALSE(loop->isChecked());
    QTest::mouseClick(preview, Qt::LeftButton);
    ASSERT_TRUE(preview->isChecked());
    services::EffectApplier *applier = session->effectApplier();
    EXPECT_TRUE(applier->isPreviewing());

    run(9600);
    auto *editor = static_cast<EffectEditorWindow *>(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->previewSeenPlaying(); }, 2000));
    const core::Frames at = device->capturedFrames();
    run(4800);
    const double processed = peakOf(device->captured(0) + at, device->capturedFrames() - at);
    EXPECT_NEAR(processed, 0.25 * std::pow(10.0, -6.0 / 20.0), 0.002);

    QTest::mouseClick(power, Qt::LeftButton);
    EXPECT_FALSE(power->isChecked());
    EXPECT_TRUE(bypass->isChecked()) << "the power button is the inverse of Bypass";
    run(4800);
    const core::Frames later = device->capturedFrames();
    run(4800);
    EXPECT_NEAR(peakOf(device->captured(0) + later, device->capturedFrames() - later), 0.25, 0.002);
    EXPECT_FALSE(editor->binding()->isBypassed()) << "the effect is never bypassed";

    run(48000); // past the end of the one second file
    EXPECT_TRUE(QTest::qWaitFor([&] { return !preview->isChecked(); }, 2000));
    EXPECT_FALSE(applier->isPreviewing());
}

TEST_F(EffectWindows, WithoutAnAudioDeviceThereIsNoPreview)
{
    services::WaveItem *wave = openTone();
    QWidget *window = openEffectWindow(services(), wave, QStringLiteral("amplify"));
    auto *preview = part<QToolButton>(window, "effectPreviewPlay");
    EXPECT_FALSE(preview->isEnabled());
    EXPECT_EQ(preview->toolTip(), QStringLiteral("Preview needs an audio device"));
}

TEST_F(EffectWindows, OpeningAnEffectByIdOpensItOnTheActiveFileAndMakesItTheLast)
{
    ui::UiState state;
    ui::panels::EditorServices s = services();
    s.uiState = &state;
    EXPECT_FALSE(openEffect(s, QStringLiteral("amplify"))) << "nothing open";
    services::WaveItem *wave = openTone();
    session->setActiveItem(wave);
    EXPECT_FALSE(openEffect(s, QStringLiteral("noSuchEffect")));
    ASSERT_TRUE(openEffect(s, QStringLiteral("compressor")));
    EXPECT_TRUE(findEffectWindow(QStringLiteral("effectDialog.compressor"), wave));
    EXPECT_EQ(ui::bus::lastEffect.value(&state, QString()), QStringLiteral("compressor"));
}

TEST_F(EffectWindows, ARackSlotHasOneWindowNamedAfterItsScopeAndKey)
{
    Multitrack m = multitrack();
    ASSERT_TRUE(m.model()->setTrackName(m.track, QStringLiteral("Lead")));
    RackTarget *target = makeSessionRackTarget(m.item, {m.track, 0}, nullptr);
    const quint64 key = target->addEffect(QStringLiteral("amplify"), {}, -1, {});
    QPointer<QWidget> window = openRackSlotEditor(services(), target, key);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->objectName(), QStringLiteral("effectEditor.track:%1.%2").arg(m.track).arg(key));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Amplify - Lead"));
    EXPECT_EQ(ui::bus::editedItem.value(window, nullptr), m.item);
    EXPECT_TRUE(part(window, "effectMix"));
    EXPECT_EQ(part(window, "effectApply"), nullptr);
    EXPECT_EQ(part(window, "effectPreviewPlay"), nullptr);

    QPointer<RackTarget> again = makeSessionRackTarget(m.item, {m.track, 0}, nullptr);
    EXPECT_EQ(openRackSlotEditor(services(), again, key), window);
    EXPECT_TRUE(again.isNull()) << "the second target is deleted";
    QPointer<RackTarget> wrong = makeSessionRackTarget(m.item, {m.track, 0}, nullptr);
    EXPECT_EQ(openRackSlotEditor(services(), wrong, key + 100), nullptr);
    EXPECT_TRUE(wrong.isNull());
    EXPECT_EQ(openRackSlotEditor(services(), nullptr, key), nullptr);

    // A clip slot is named after the clip.
    RackTarget *clipTarget = makeSessionRackTarget(m.item, {0, m.clip}, nullptr);
    const quint64 clipKey = clipTarget->addEffect(QStringLiteral("invert"), {}, -1, {});
    QWidget *clipWindow = openRackSlotEditor(services(), clipTarget, clipKey);
    EXPECT_EQ(clipWindow->objectName(), QStringLiteral("effectEditor.clip:%1.%2").arg(m.clip).arg(clipKey));
    EXPECT_EQ(clipWindow->windowTitle(), QStringLiteral("Invert - clip"));

    // Deleting the track takes its slot's window along.
    ASSERT_TRUE(m.model()->deleteTracks({m.track}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 2000));
}

TEST_F(EffectWindows, InARackTheMixDragAndTheRowsAreOneUndoStepEach)
{
    Multitrack m = multitrack();
    model::Session *s = m.model();
    RackTarget *target = makeSessionRackTarget(m.item, {m.track, 0}, nullptr);
    const quint64 key = target->addEffect(QStringLiteral("amplify"), {}, -1, {});
    auto *window = static_cast<EffectEditorWindow *>(openRackSlotEditor(services(), target, key));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto *mix = part<SliderRow>(window, "effectMix");
    EXPECT_EQ(mix->value(), 100.0);
    const auto instance = [&] { return *s->data()->track(m.track)->rack.effect(key); };

    int steps = s->historyIndex();
    dragTo(mix, 40.0);
    EXPECT_EQ(s->historyIndex(), steps + 1);
    EXPECT_EQ(s->undoText(), QStringLiteral("Effect Mix"));
    EXPECT_NEAR(instance().wetDry, 0.4, 0.011);
    EXPECT_EQ(instance().wetDry, mix->value() / 100.0);

    steps = s->historyIndex();
    dragTo(sliderRowOf(window, QStringLiteral("gain")), -12.0);
    EXPECT_EQ(s->historyIndex(), steps + 1);
    EXPECT_EQ(s->undoText(), QStringLiteral("Edit Gain"));
    EXPECT_NEAR(instance().params.number(QStringLiteral("gain")), -12.0, 1.0);

    QTest::mouseClick(part<QToolButton>(window, "effectPower"), Qt::LeftButton);
    EXPECT_TRUE(instance().bypass);
    EXPECT_EQ(s->undoText(), QStringLiteral("Bypass Effect"));
    ASSERT_TRUE(s->undo());
    EXPECT_TRUE(part<QToolButton>(window, "effectPower")->isChecked()) << "the window follows the rack";
    ASSERT_TRUE(s->undo());
    EXPECT_EQ(sliderRowOf(window, QStringLiteral("gain"))->value(), 0.0);

    // Closing the window in the middle of a drag still leaves one step.
    steps = s->historyIndex();
    QPointer<QWidget> alive = window;
    dragTo(mix, 70.0, window);
    EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 2000));
    EXPECT_FALSE(s->inGesture());
    EXPECT_EQ(s->historyIndex(), steps + 1);
    EXPECT_EQ(s->undoText(), QStringLiteral("Effect Mix"));
}

// The de-esser on a track, wide-band around 1 kHz at -40 dB threshold, with a 1 kHz tone a
// quarter of full scale playing: the meter strip of its window reads the running processor's
// gain reduction, which the de-esser takes as half the excess and holds to its 12 dB amount.
TEST_F(EffectWindows, TheMetersOfARackSlotReadTheRunningProcessor)
{
    startEngine();
    Multitrack m = multitrack();
    core::ParamValues squash;
    squash.numbers.insert(QStringLiteral("frequency"), 1000.0);
    squash.numbers.insert(QStringLiteral("mode"), 0.0);
    squash.numbers.insert(QStringLiteral("threshold"), -40.0);
    squash.numbers.insert(QStringLiteral("amount"), 12.0);
    RackTarget *target = makeSessionRackTarget(m.item, {m.track, 0}, nullptr);
    const quint64 key = target->addEffect(QStringLiteral("deEsser"), squash, -1, {});
    auto *window = static_cast<EffectEditorWindow *>(openRackSlotEditor(services(), target, key));
    auto *strip = part<EffectMeterStrip>(window, "effectMeters");
    ASSERT_TRUE(strip);
    EXPECT_EQ(window->binding()->readout(QStringLiteral("gainReduction")), 0.0) << "nothing plays yet";

    session->setActiveItem(m.item);
    ASSERT_TRUE(host->transport()->play());
    run(24000);
    const double reduction = window->binding()->readout(QStringLiteral("gainReduction"));
    // -12 dBFS is 28 dB above the threshold: half of it, 14 dB, is more than the amount.
    EXPECT_LE(std::fabs(reduction), 12.0 + 1e-3);
    EXPECT_GT(std::fabs(reduction), 6.0);
    strip->poll();
    EXPECT_EQ(strip->meters().at(0).value, reduction);
    host->transport()->stop();
}

// What a user can do with every effect the program has, from the window the Effects menu
// opens on the active file: change a setting, preview it on the device and apply it. An
// effect that cannot act on this file says why beside a disabled Apply.
TEST_F(EffectWindows, EveryBuiltInEffectCanBeSetPreviewedAndApplied)
{
    startEngine();
    services::WaveItem *wave = openTone();
    session->setActiveItem(wave);
    int applied = 0;
    QStringList refused;
    for (const core::EffectDescriptor *descriptor : core::EffectCatalog::instance().all()) {
        if (descriptor->id.startsWith(QStringLiteral("test.")))
            continue;
        SCOPED_TRACE(descriptor->id.toStdString());
        // Each effect on the same one second of tone.
        ASSERT_TRUE(wave->document()->setHistoryIndex(0) || wave->document()->historyIndex() == 0);
        ASSERT_TRUE(openEffect(services(), descriptor->id));
        QPointer<EffectEditorWindow> window = static_cast<EffectEditorWindow *>(
            findEffectWindow(QStringLiteral("effectDialog.") + descriptor->id, wave));
        ASSERT_TRUE(window);

        // A setting changed through its row: the first number shown, one step up.
        for (const core::ParamSpec &spec : descriptor->parameters) {
            SliderRow *row = sliderRowOf(window, spec.id);
            if (!row || !part<GenericEditor>(window, "genericEditor")->isRowVisible(spec.id))
                continue;
            const double before = window->binding()->value(spec.id);
            QTest::keyClick(row, spec.defaultValue >= spec.maximum ? Qt::Key_Down : Qt::Key_Up);
            EXPECT_NE(window->binding()->value(spec.id), before) << spec.id.toStdString();
            break;
        }

        auto *apply = part<QPushButton>(window, "effectApply");
        auto *refusal = part<QLabel>(window, "effectRefusal");
        if (!apply->isEnabled()) {
            // The service's own reason, shown where the user looks.
            EXPECT_FALSE(refusal->text().isEmpty());
            EXPECT_EQ(refusal->text(), session->effectApplier()->applyRefusal(wave, EffectRequest::forEffect(
                                                                                  descriptor->id,
                                                                                  window->binding()->state())));
            refused.append(descriptor->id + QStringLiteral(": ") + refusal->text());
            window->close();
            continue;
        }

        QTest::mouseClick(part<QToolButton>(window, "effectPreviewPlay"), Qt::LeftButton);
        EXPECT_TRUE(window->isPreviewing()) << messages.join(QLatin1Char('\n')).toStdString();
        run(4800);
        // A rendered preview plays once made, or ends when the effect cannot run here.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->previewSeenPlaying() || !window->isPreviewing(); }, 10000));
        if (window->isPreviewing())
            QTest::mouseClick(part<QToolButton>(window, "effectPreviewPlay"), Qt::LeftButton);
        else
            refused.append(descriptor->id + QStringLiteral(" (preview ended unplayed)"));
        EXPECT_FALSE(part<QToolButton>(window, "effectPreviewPlay")->isChecked());
        EXPECT_FALSE(session->effectApplier()->isPreviewing());

        const int steps = wave->document()->historyIndex();
        const qsizetype said = messages.size();
        const core::ParamValues remembered = lastAppliedParams(descriptor->id);
        QTest::mouseClick(apply, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull() || messages.size() > said; }, 60000));
        if (window) {
            EXPECT_EQ(lastAppliedParams(descriptor->id), remembered) << "a refused run is no applied effect";
        }
        if (window) {
            // Refused when it was started: the window stays with the service's words shown.
            EXPECT_EQ(wave->document()->historyIndex(), steps);
            refused.append(descriptor->id + QStringLiteral(" (on Apply): ") + messages.last());
            window->close();
            continue;
        }
        EXPECT_EQ(wave->document()->historyIndex(), steps + 1);
        ++applied;
    }
    EXPECT_GT(applied, 40);
    std::cout << "applied " << applied << ", refused: " << refused.join(QStringLiteral("; ")).toStdString() << '\n';
}
