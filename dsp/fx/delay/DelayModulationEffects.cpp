/*
 * Supplies the time and mix handling that delay effects have in common and puts the family in the
 * catalog. addTimeParams declares the time parameters and TempoSync reads them back by the same
 * ids, so the two must change together. channelTimeMs then turns either milliseconds or a note
 * value and tempo into one limited time per side, from which Delay and Echo derive their frame
 * counts.
 */
#include "dsp/fx/delay/DelayModulationEffects.h"

#include "dsp/fx/EffectRegistration.h"
#include "dsp/fx/delay/DelayShared.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp::fx {

void TempoSync::read(const core::ParamValues &values)
{
    // Keys as literals: parameters arrive on the audio thread, where building a string
    // would allocate.
    const auto noteIndex = [&values](const QString &id) {
        // The clamp keeps huge values within int before the cast; the narrowing to a valid index
        // 0..11 follows in channelTimeMs.
        return int(std::lround(std::clamp(values.number(id), -1e6, 1e6)));
    };
    sync = values.number(QStringLiteral("sync")) >= 0.5;
    tempo = values.number(QStringLiteral("tempo"));
    note[0] = noteIndex(QStringLiteral("noteLeft"));
    note[1] = noteIndex(QStringLiteral("noteRight"));
    timeMs[0] = values.number(QStringLiteral("timeLeft"));
    timeMs[1] = values.number(QStringLiteral("timeRight"));
}

double TempoSync::channelTimeMs(int channel) const
{
    const int side = channel & 1;
    double ms = timeMs[side];
    // Beats times the length of a beat: 1/8 Dotted is 0.75 beats, so 375 ms at 120 BPM. The lower
    // bound on the tempo prevents a division by zero.
    if (sync)
        ms = kNoteBeats[std::clamp(note[side], 0, 11)] * 60000.0 / std::max(1.0, tempo);
    if (!(ms > 0.0))
        return 0.0; // negative and NaN alike
    // A whole note at 20 BPM would last 12000 ms and is cut to 5000, the time for which Delay and
    // Echo size their lines.
    return std::min(ms, 5000.0);
}

QStringList noteValueChoices()
{
    // A choice is stored as its position here, which also indexes kNoteBeats, so both lists must
    // keep the same order and length.
    return {QStringLiteral("1/1"),       QStringLiteral("1/2"),          QStringLiteral("1/4"),
            QStringLiteral("1/8"),       QStringLiteral("1/16"),         QStringLiteral("1/32"),
            delayTr("1/2 Dotted"),       delayTr("1/4 Dotted"),          delayTr("1/8 Dotted"),
            delayTr("1/4 Triplet"),      delayTr("1/8 Triplet"),         delayTr("1/16 Triplet")};
}

void addTimeParams(core::EffectDescriptor &d, double defaultLeftMs, double defaultRightMs)
{
    using core::ParamSpec;
    const QString group = delayTr("Time");
    const QString synced = QStringLiteral("sync=1");
    d.parameters.append(ParamSpec::number("timeLeft", delayTr("Left Time"), 0.0, 5000.0, defaultLeftMs,
                                          core::ParamUnit::Milliseconds, group));
    d.parameters.append(ParamSpec::number("timeRight", delayTr("Right Time"), 0.0, 5000.0, defaultRightMs,
                                          core::ParamUnit::Milliseconds, group));
    d.parameters.append(ParamSpec::notAutomatable(ParamSpec::toggle("sync", delayTr("Sync to Tempo"), false, group)));
    d.parameters.append(
        ParamSpec::shownWhen(ParamSpec::number("tempo", delayTr("Tempo (BPM)"), 20.0, 300.0, 120.0, core::ParamUnit::None, group),
                             synced));
    // Choice 2 is 1/4, one beat, or 500 ms at the default 120 BPM.
    d.parameters.append(
        ParamSpec::shownWhen(ParamSpec::choice("noteLeft", delayTr("Left Note"), noteValueChoices(), 2, group), synced));
    d.parameters.append(
        ParamSpec::shownWhen(ParamSpec::choice("noteRight", delayTr("Right Note"), noteValueChoices(), 2, group), synced));
}

core::ParamSpec mixParam(double defaultPercent)
{
    return core::ParamSpec::number("mix", delayTr("Mix (Dry / Wet)"), 0.0, 100.0, defaultPercent, core::ParamUnit::Percent);
}

void registerDelayModulation(core::EffectCatalog &catalog)
{
    addEffect(catalog, delayDescriptor());
    addEffect(catalog, echoDescriptor());
    addEffect(catalog, chorusDescriptor());
    addEffect(catalog, flangerDescriptor());
    addEffect(catalog, phaserDescriptor());
    addEffect(catalog, tremoloDescriptor());
    addEffect(catalog, vibratoDescriptor());
}

} // namespace cv::dsp::fx
