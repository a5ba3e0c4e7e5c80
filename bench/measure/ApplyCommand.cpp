// apply IN OUT --effect ID [--param NAME=VALUE]... [--preset NAME]: renders an effect
// offline over the whole of IN (its own offline form, or any real-time effect through
// the offline adapter) and writes the result with the PCM writers in IN's sample type,
// so effects can be compared with other tools sample by sample. --noise-print FROM:TO
// captures a noise print from those seconds of IN and hands it to the effect.

#include "Measure.h"

#include "core/EffectCatalog.h"
#include "dsp/NoisePrint.h"
#include "dsp/fx/BuiltinEffects.h"
#include "dsp/fx/ProcessorOffline.h"
#include "media/AudioReader.h"
#include "media/Ditherer.h"
#include "media/AtomicWrite.h"
#include "media/PcmFileWriter.h"
#include "media/SampleCoding.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <memory>
#include <vector>

using namespace cv;

namespace {

bool containerFor(const QString &path, media::PcmWriteOptions *options)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == "wav")
        options->container = media::WriteWav;
    else if (suffix == "w64")
        options->container = media::WriteWave64;
    else if (suffix == "aif" || suffix == "aiff" || suffix == "aifc")
        options->container = media::WriteAiff;
    else
        return false;
    return true;
}

// Writes the buffer beside `target` and moves it over the target once complete.
bool writeBuffer(const core::AudioBuffer &buffer, const QString &target, media::PcmWriteOptions options,
                 qint64 *clipped, QString *error)
{
    media::AtomicWrite out(target);
    media::PcmFileWriter writer;
    if (!out.begin(error) || !writer.open(out.sidePath(), options, error, out.fileName()))
        return false;
    const media::SampleType type = writer.sampleType();
    const int bytesPerSample = media::bitsPerSample(type) / 8;
    const int channels = buffer.channels;
    const core::Frames block = 32768;
    std::vector<const float *> from(static_cast<size_t>(channels));
    std::vector<uint8_t> bytes(size_t(block) * size_t(channels) * size_t(bytesPerSample));
    std::vector<int32_t> scratch;
    media::Ditherer ditherer(channels);
    bool ok = true;
    for (core::Frames at = 0; ok && at < buffer.frames; at += block) {
        const core::Frames n = std::min(block, buffer.frames - at);
        for (int c = 0; c < channels; ++c)
            from[size_t(c)] = buffer.channel(c) + at;
        media::encodeSamples(from.data(), type, writer.bigEndian(), channels, n,
                             ditherer, scratch, bytes.data());
        ok = writer.write(reinterpret_cast<const char *>(bytes.data()), n * channels * bytesPerSample);
        if (!ok && error)
            *error = writer.errorString();
    }
    ok = ok && writer.finish(error) && out.commit(error);
    *clipped = ditherer.clipped();
    return ok;
}

} // namespace

WL_MEASURE_COMMAND(applyCommand, "apply", "IN OUT --effect ID [--param NAME=VALUE]... [--preset NAME] [--noise-print FROM:TO]")
{
    const QString usage =
        QStringLiteral("usage: wl-measure apply IN OUT --effect ID [--param NAME=VALUE]... [--preset NAME] "
                       "[--noise-print FROM:TO]");
    QStringList files;
    QString effectId;
    QString presetName;
    QList<std::pair<QString, double>> given;
    double printFrom = -1.0;
    double printTo = -1.0;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (arg == "--noise-print") {
            const QStringList span = i + 1 < args.size() ? args[++i].split(':') : QStringList();
            bool fromOk = false;
            bool toOk = false;
            if (span.size() == 2) {
                printFrom = span[0].toDouble(&fromOk);
                printTo = span[1].toDouble(&toOk);
            }
            if (!fromOk || !toOk || printFrom < 0.0 || printTo <= printFrom)
                return measure::fail(QStringLiteral("--noise-print takes FROM:TO in seconds, FROM below TO."));
        } else if (arg == "--effect" || arg == "--preset" || arg == "--param") {
            if (i + 1 >= args.size())
                return measure::fail(QStringLiteral("%1 needs a value.").arg(arg));
            const QString value = args[++i];
            if (arg == "--effect") {
                effectId = value;
            } else if (arg == "--preset") {
                presetName = value;
            } else {
                const qsizetype eq = value.indexOf('=');
                bool ok = false;
                const double number = eq > 0 ? value.mid(eq + 1).toDouble(&ok) : 0.0;
                if (!ok)
                    return measure::fail(QStringLiteral("--param takes NAME=NUMBER, not \"%1\".").arg(value));
                given.append({value.left(eq), number});
            }
        } else if (arg.startsWith("--")) {
            return measure::fail(QStringLiteral("Unknown option %1.\n%2").arg(arg, usage));
        } else {
            files.append(arg);
        }
    }
    if (files.size() != 2 || effectId.isEmpty())
        return measure::fail(usage);

    dsp::fx::registerBuiltinEffects();
    const core::EffectDescriptor *descriptor = core::EffectCatalog::instance().find(effectId);
    if (!descriptor)
        return measure::fail(QStringLiteral("Unknown effect \"%1\".").arg(effectId));

    // The preset first, then the parameters given one by one, then completed and
    // clamped against the descriptor as every caller of an effect does.
    core::ParamValues values;
    if (!presetName.isEmpty()) {
        const core::EffectPreset *preset = nullptr;
        for (const core::EffectPreset &p : descriptor->presets)
            if (p.name == presetName)
                preset = &p;
        if (!preset)
            return measure::fail(QStringLiteral("Effect \"%1\" has no preset \"%2\".").arg(effectId, presetName));
        values = preset->values;
    }
    for (const auto &[id, number] : given) {
        bool known = false;
        for (const core::ParamSpec &spec : descriptor->parameters)
            known = known || (spec.id == id && spec.kind != core::ParamCurve && spec.kind != core::ParamData);
        if (!known)
            return measure::fail(QStringLiteral("Effect \"%1\" has no number parameter \"%2\".").arg(effectId, id));
        values.numbers.insert(id, number);
    }
    values = core::normalizeParams(*descriptor, values);

    std::unique_ptr<core::OfflineEffect> effect;
    if (descriptor->makeOffline)
        effect = descriptor->makeOffline();
    else if (descriptor->makeProcessor)
        effect = std::make_unique<dsp::fx::ProcessorOffline>(descriptor->makeProcessor);
    if (!effect)
        return measure::fail(QStringLiteral("Effect \"%1\" cannot be applied to a file.").arg(effectId));

    media::PcmWriteOptions options;
    if (!containerFor(files[1], &options))
        return measure::fail(QStringLiteral("Unknown output format: .%1 (use .wav, .w64 or .aiff)")
                                 .arg(QFileInfo(files[1]).suffix()));
    const std::unique_ptr<media::AudioReader> reader = cv::measure::openInput(files[0]);
    if (!reader)
        return 1;
    const media::AudioFileInfo &info = reader->info();
    options.sampleType = info.sampleType != media::SampleNone ? info.sampleType : media::SampleF32;
    options.sampleRate = reader->sampleRate();
    options.channels = reader->channelCount();
    options.channelMask = info.channelMask;
    if (printTo > 0.0) {
        const double rate = reader->sampleRate();
        const qint64 from = std::llround(printFrom * rate);
        const qint64 length = std::llround(printTo * rate) - from;
        const QByteArray print = dsp::captureNoisePrint(*reader, from, length, {}, {}).toBytes();
        if (print.isEmpty())
            return measure::fail(QStringLiteral("No noise print could be captured from %1 s to %2 s.")
                                     .arg(printFrom)
                                     .arg(printTo));
        values.data.insert(QStringLiteral("noisePrint"), print);
    }

    QString error;
    QElapsedTimer timer;
    timer.start();
    core::AudioBuffer out;
    if (!effect->render(*reader, 0, reader->frameCount(), values, &out, {}, &error))
        return measure::fail(error.isEmpty() ? QStringLiteral("The effect did not finish.") : error);
    const double renderSeconds = double(timer.nsecsElapsed()) * 1e-9;

    qint64 clipped = 0;
    if (!writeBuffer(out, files[1], options, &clipped, &error))
        return measure::fail(error);
    const double audioSeconds = double(out.frames) / double(std::max(1, reader->sampleRate()));
    measure::printJson({
        {"effect", effectId},
        {"path", files[1]},
        {"frames", double(out.frames)},
        {"channels", out.channels},
        {"sampleType", int(options.sampleType)},
        {"renderSeconds", renderSeconds},
        {"realtimeMultiple", renderSeconds > 0.0 ? audioSeconds / renderSeconds : 0.0},
        {"clipped", double(clipped)},
    });
    return 0;
}
