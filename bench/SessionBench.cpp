/*
 * Describes one multitrack benchmark mix in two forms: session data for our own engine and a
 * command line for ffmpeg. Both take the path of a source file, such as the WAV that
 * sessionSourceFile generates and reuses, and play it on every track. The EQ bands of both come
 * from kBands, so an edit there reaches both sides. The compressor settings and the -12 dB track
 * volume are written out separately in each and must be changed together.
 */
#include "SessionBench.h"

#include "BenchSupport.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace cv::bench {

namespace {

struct Band {
    int type; // the parametric EQ's: 0 peak, 1 low shelf, 2 high shelf
    double frequency, gainDb, q;
};
// trackRack reads this table for bands 1 to 4, so its limit of 4 has to follow a change in the
// table's length.
constexpr Band kBands[4] = {{1, 120.0, 3.0, 0.7071}, {0, 450.0, -2.5, 1.2}, {0, 2500.0, 2.0, 1.0}, {2, 9000.0, 3.0, 0.7071}};

// Builds an EQ followed by a compressor, the order the ffmpeg chain uses too. It takes two ids,
// firstId and firstId + 1. Bands 5 to 8 are switched off explicitly, so the rack does not depend
// on their defaults.
model::EffectRack trackRack(core::Id firstId)
{
    model::EffectInstance eq;
    eq.id = firstId;
    eq.effect = QStringLiteral("parametricEq");
    for (int n = 1; n <= 8; ++n) {
        const QString band = QStringLiteral("band%1").arg(n);
        eq.params.numbers.insert(band + QLatin1String("Enabled"), n <= 4 ? 1.0 : 0.0);
        if (n > 4)
            continue;
        const Band &b = kBands[n - 1];
        eq.params.numbers.insert(band + QLatin1String("Type"), b.type);
        eq.params.numbers.insert(band + QLatin1String("Frequency"), b.frequency);
        eq.params.numbers.insert(band + QLatin1String("Gain"), b.gainDb);
        eq.params.numbers.insert(band + QLatin1String("Q"), b.q);
    }
    model::EffectInstance compressor;
    compressor.id = firstId + 1;
    compressor.effect = QStringLiteral("compressor");
    compressor.params.numbers = {{QStringLiteral("threshold"), -18.0}, {QStringLiteral("ratio"), 3.0},
                                 {QStringLiteral("attack"), 10.0},     {QStringLiteral("release"), 100.0},
                                 {QStringLiteral("knee"), 0.0}};
    model::EffectRack rack;
    rack.effects = {eq, compressor};
    return rack;
}

} // namespace

QString sessionSourceFile()
{
    static const QString path = [] {
        const QString p = tempPath(QStringLiteral("wl-session-bench.wav"));
        // A file from an earlier run is reused if its size fits: a 44-byte header plus 4 bytes per
        // 16-bit stereo frame. The content is not compared, so delete the file after changing the
        // generated sound.
        if (QFile::exists(p) && QFile(p).size() == 44 + kSessionFileFrames * 4)
            return p;
        const core::AudioBuffer programme = makeProgramme(kSessionRate * 10, kSessionRate, 0.3);
        const bool ok = writePcm16Wav(p, kSessionFileFrames, kSessionRate, [&](qint64 t, qint16 *lr) {
            // Ten seconds of programme, repeated with a slow level change so it never sounds static.
            const qint64 at = t % programme.frames;
            // Swings between 0.4 and 1.0 with a period of about 63 seconds, so it never raises the
            // programme's level.
            const double swell = 0.7 + 0.3 * std::sin(double(t) / kSessionRate * 0.1);
            for (int c = 0; c < 2; ++c)
                lr[c] = qint16(std::lround(std::clamp(programme.channel(c)[at] * swell * 32767.0, -32768.0, 32767.0)));
        });
        return ok ? p : QString();
    }();
    return path;
}

std::shared_ptr<const model::SessionData> sixteenTrackSession(const QString &file, qint64 frames)
{
    model::SessionData data = model::newSessionData(model::SessionSettings{}, kSessionTracks);
    model::MediaRef media;
    media.id = 1000;
    media.path = file;
    media.frames = kSessionFileFrames;
    media.channels = 2;
    media.sampleRate = kSessionRate;
    data.media = {media};
    for (int t = 0; t < kSessionTracks; ++t) {
        model::Track &track = model::detachTrack(data.tracks[t]);
        // Ids step by ten per track, which leaves room for the two effects of each rack.
        track.rack = trackRack(core::Id(2000 + 10 * t));
        track.volumeDb = -12.0;
        auto clip = std::make_shared<model::Clip>();
        clip->id = core::Id(3000 + t);
        clip->track = track.id;
        clip->length = frames;
        clip->media = media.id;
        data.clips.append(clip);
    }
    return std::make_shared<model::SessionData>(data);
}

QStringList ffmpegSessionArguments(const QString &file, double seconds, const QString &out)
{
    QStringList args{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    QString graph;
    QString mix;
    for (int t = 0; t < kSessionTracks; ++t) {
        // ffmpeg applies -t to the input that follows, so it is repeated for each one. Zero or
        // less reads the whole file.
        if (seconds > 0)
            args << "-t" << QString::number(seconds);
        args << "-i" << file;
        QString chain = QStringLiteral("[%1:a]volume=-12dB").arg(t);
        for (const Band &b : kBands) {
            const char *type = b.type == 1 ? "lowshelf" : b.type == 2 ? "highshelf" : "equalizer";
            chain += QStringLiteral(",%1=f=%2:t=q:w=%3:g=%4").arg(QLatin1String(type)).arg(b.frequency).arg(b.q).arg(b.gainDb);
        }
        // knee=1 is acompressor's hard knee, the counterpart of the 0.0 in trackRack.
        chain += QStringLiteral(",acompressor=threshold=-18dB:ratio=3:attack=10:release=100:knee=1[t%1];").arg(t);
        graph += chain;
        mix += QStringLiteral("[t%1]").arg(t);
    }
    // normalize=0 makes amix add the tracks at full level instead of scaling them down by their
    // number.
    graph += mix + QStringLiteral("amix=inputs=%1:normalize=0[out]").arg(kSessionTracks);
    args << "-filter_complex" << graph << "-map" << "[out]" << "-c:a" << "pcm_f32le" << out;
    return args;
}

} // namespace cv::bench
