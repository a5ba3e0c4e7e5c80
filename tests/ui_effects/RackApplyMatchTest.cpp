// A file's rack applied from the Effects Rack panel and Essential Basics' Auto-Match, held
// against programs outside the desktop program: the console program rendering the same
// chain, and ffmpeg's EBU R128 meter.

#include "EffectsFixture.h"

#include "model/SessionSelection.h"
#include "model/WaveDocument.h"
#include "services/MultitrackService.h"
#include "ui/kit/PropertyBus.h"
#include "ui/panels/effects/EffectsRackPanel.h"
#include "ui/panels/effects/EssentialPanel.h"
#include "ui/panels/effects/RackTarget.h"

#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <cstring>
#include <vector>

using namespace cv;
using namespace cv::ui::panels;

namespace {

// EBU Tech 3341 allows a meter ±0.1 LU on integrated loudness; ffmpeg prints one decimal.
constexpr double kLoudnessTolerance = 0.1 + 0.05;
constexpr double kPrintRounding = 0.05;

// The samples of a file as ffmpeg decodes them, interleaved. (sox would put the samples of a
// float file on a grid of 2^-24 of full scale on their way through, up to 3e-8 off.)
std::vector<float> decodedSamples(const QString &path)
{
    int exitCode = -1;
    const QByteArray raw = test::runTool(QStringLiteral("ffmpeg"),
                                         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                          QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-acodec"),
                                          QStringLiteral("pcm_f32le"), QStringLiteral("-")},
                                         &exitCode);
    EXPECT_EQ(exitCode, 0) << path.toStdString();
    std::vector<float> samples(size_t(raw.size()) / sizeof(float));
    std::memcpy(samples.data(), raw.constData(), samples.size() * sizeof(float));
    return samples;
}

// Runs sox and fails the test when it does.
void sox(const QStringList &args)
{
    int exitCode = -1;
    QByteArray err;
    test::runTool(QStringLiteral("sox"), args, &exitCode, &err);
    EXPECT_EQ(exitCode, 0) << err.toStdString();
}

QStringList floatStereo(const QString &path)
{
    return {QStringLiteral("-r"),  QStringLiteral("48000"),          QStringLiteral("-c"), QStringLiteral("2"),
            QStringLiteral("-b"),  QStringLiteral("32"),             QStringLiteral("-e"),
            QStringLiteral("floating-point"), path};
}

bool toolsPresent()
{
    return test::haveTool("sox") && test::haveTool("ffmpeg");
}

struct ApplyAndMatch : ::testing::Test, test::EffectsFixture {
    std::unique_ptr<EffectsRackPanel> rackPanel;
    std::unique_ptr<EssentialPanel> essential;
    ~ApplyAndMatch() override
    {
        rackPanel.reset();
        essential.reset();
    }

    // Three seconds of a 1 kHz sine at 2 % of full scale with a 2 ms burst at 90 % after the
    // first second: quiet to a loudness meter, loud to a true-peak meter.
    QString spiky(const QString &name) const
    {
        const QString bed = file(name + QStringLiteral(".bed.wav"));
        const QString burst = file(name + QStringLiteral(".burst.wav"));
        sox(QStringList{QStringLiteral("-n")} + floatStereo(bed)
            + QStringList{QStringLiteral("synth"), QStringLiteral("3"), QStringLiteral("sine"), QStringLiteral("1000"),
                          QStringLiteral("vol"), QStringLiteral("0.02")});
        sox(QStringList{QStringLiteral("-n")} + floatStereo(burst)
            + QStringList{QStringLiteral("synth"), QStringLiteral("0.002"), QStringLiteral("sine"),
                          QStringLiteral("1000"), QStringLiteral("vol"), QStringLiteral("0.9"), QStringLiteral("pad"),
                          QStringLiteral("1"), QStringLiteral("1.998")});
        const QString path = file(name);
        sox(QStringList{QStringLiteral("-m"), QStringLiteral("-v"), QStringLiteral("1"), bed, QStringLiteral("-v"),
                        QStringLiteral("1"), burst}
            + floatStereo(path));
        return path;
    }

    // Pink noise at a tenth of full scale, its level swept by a slow tremolo.
    QString noise(const QString &name) const
    {
        const QString path = file(name);
        sox(QStringList{QStringLiteral("-n")} + floatStereo(path)
            + QStringList{QStringLiteral("synth"), QStringLiteral("3"), QStringLiteral("pinknoise"),
                          QStringLiteral("vol"), QStringLiteral("0.1"), QStringLiteral("tremolo"), QStringLiteral("1.5"),
                          QStringLiteral("80")});
        return path;
    }

    // The console program on the same settings folder, so it finds the rack presets saved here.
    int runConsole(const QStringList &args, QString *errors) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WAVELARK_CLI_SETTINGS_DIR"), settings.path());
        process.setProcessEnvironment(environment);
        // The build puts the console program in its own folder beside the test programs.
        process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/cli/wavelark-cli"), args);
        const bool finished = process.waitForFinished(120000);
        *errors = QString::fromUtf8(process.readAllStandardError());
        return finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    services::SessionItem *sessionWithClips(const QStringList &paths, QList<core::Id> *clips) const
    {
        services::SessionItem *item = nullptr;
        services::NewSessionSettings settings;
        settings.trackCount = int(paths.size());
        EXPECT_TRUE(session->newSession(settings, &item).ok);
        if (!item)
            return nullptr;
        const auto data = item->session()->data();
        int track = 0;
        for (const QString &path : paths) {
            const core::Id trackId = data->tracks[track++]->id;
            const services::OpResult inserted = session->multitrackService()->insertFile(item, trackId, path, 0);
            EXPECT_TRUE(inserted.ok) << inserted.message.toStdString();
            const auto onTrack = item->session()->data()->clipsOnTrack(trackId);
            clips->append(onTrack.isEmpty() ? 0 : onTrack.back()->id);
        }
        item->session()->clearHistory();
        return item;
    }
};

} // namespace

// A three-effect rack with gains and a partial mix, built in the panel, saved as a rack
// preset and rendered by `wavelark-cli apply --rack-preset`: Apply in the panel gives the
// same samples. The file is switched away from while the job runs; the mark of the apply
// still lands on it, and only its status line says so.
TEST_F(ApplyAndMatch, AnAppliedRackMatchesTheConsoleProgramAndMarksItsOwnFile)
{
    if (!toolsPresent())
        GTEST_SKIP() << "sox or ffmpeg is not installed";
    const QString source = noise(QStringLiteral("voice.wav"));
    services::WaveItem *wave = openWave(source);
    services::WaveItem *other = openWave(tone(QStringLiteral("other.wav")));
    ASSERT_TRUE(wave && other);

    // The other file's rack is bypassed too, so a mark put on the wrong file would show.
    session->setActiveItem(other);
    rackPanel = std::make_unique<EffectsRackPanel>();
    rackPanel->attach(services());
    ASSERT_NE(rackPanel->insertEffect(QStringLiteral("compressor"), -1), 0u);
    model::EffectRack otherRack = rackPanel->target()->rack();
    otherRack.bypass = true;
    rackPanel->target()->setRackOptions(otherRack);

    session->setActiveItem(wave);
    RackTarget *target = rackPanel->target();
    ASSERT_TRUE(target);
    const quint64 compressor = rackPanel->insertEffect(QStringLiteral("compressor"), -1);
    const quint64 eq = rackPanel->insertEffect(QStringLiteral("parametricEq"), -1);
    const quint64 deEsser = rackPanel->insertEffect(QStringLiteral("deEsser"), -1);
    ASSERT_TRUE(compressor && eq && deEsser);
    const core::EffectDescriptor *eqDescriptor = core::EffectCatalog::instance().find(QStringLiteral("parametricEq"));
    ASSERT_TRUE(eqDescriptor && eqDescriptor->presets.size() > 1);
    const core::EffectPreset &eqPreset = eqDescriptor->presets.at(1);
    ASSERT_TRUE(target->setParams(eq, core::normalizeParams(*eqDescriptor, eqPreset.values), eqPreset.name));
    core::ParamValues squeeze = target->rack().effect(compressor)->params;
    squeeze.numbers.insert(QStringLiteral("threshold"), -32.0);
    squeeze.numbers.insert(QStringLiteral("ratio"), 5.0);
    ASSERT_TRUE(target->setParams(compressor, squeeze, QString()));
    ASSERT_TRUE(target->setMix(deEsser, 0.6));
    model::EffectRack gains = target->rack();
    gains.inputGainDb = 4.0;
    gains.outputGainDb = -2.5;
    ASSERT_TRUE(target->setRackOptions(gains));
    ASSERT_TRUE(rackPanel->saveRackPreset(QStringLiteral("Voice Chain")));
    const QString rendered = file(QStringLiteral("rendered.wav"));
    QString errors;
    ASSERT_EQ(runConsole({QStringLiteral("apply"), source, rendered, QStringLiteral("--rack-preset"),
                          QStringLiteral("Voice Chain"), QStringLiteral("--bits"), QStringLiteral("32"),
                          QStringLiteral("--float")},
                         &errors),
              0)
        << errors.toStdString();

    auto *apply = rackPanel->contentWidget()->findChild<QPushButton *>(QStringLiteral("rackApply"));
    auto *status = rackPanel->contentWidget()->findChild<QLabel *>(QStringLiteral("rackStatus"));
    ASSERT_TRUE(apply && status);
    rackPanel->contentWidget()->findChild<QComboBox *>(QStringLiteral("rackProcess"))->setCurrentIndex(1);
    ASSERT_TRUE(apply->isEnabled()) << apply->toolTip().toStdString();
    const int steps = wave->document()->historyIndex();
    QTest::mouseClick(apply, Qt::LeftButton);
    ASSERT_TRUE(wave->isBusy()) << "the apply runs as a job";
    session->setActiveItem(other);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !wave->isBusy(); }, 60000));
    QTest::qWait(50);
    EXPECT_TRUE(test::EffectsHooks::asked.isEmpty());
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();

    EXPECT_EQ(wave->document()->historyIndex(), steps + 1);
    EXPECT_TRUE(wave->rack().bypass) << "bypassed once applied, so it is not heard twice";
    EXPECT_TRUE(ui::bus::rackApplied.value(wave, false));
    EXPECT_FALSE(ui::bus::rackApplied.value(other, false));
    EXPECT_TRUE(status->isHidden()) << status->text().toStdString();
    session->setActiveItem(wave);
    EXPECT_FALSE(status->isHidden());
    EXPECT_EQ(status->text(), QStringLiteral("Applied - rack bypassed. Switch the rack on to hear it again."));

    // Sample for sample: the file as applied here and the console program's output.
    const core::AudioBuffer applied = samples(wave);
    const std::vector<float> reference = decodedSamples(rendered);
    ASSERT_EQ(applied.channels, 2);
    ASSERT_EQ(size_t(applied.frames) * 2, reference.size());
    const std::vector<float> original = decodedSamples(source);
    ASSERT_EQ(original.size(), reference.size());
    size_t differing = 0;
    size_t changed = 0;
    float worst = 0.0f;
    for (core::Frames i = 0; i < applied.frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            const size_t at = size_t(i) * 2 + size_t(c);
            const float here = applied.channel(c)[i];
            differing += here != reference[at];
            changed += here != original[at];
            worst = std::max(worst, std::fabs(here - reference[at]));
        }
    }
    EXPECT_EQ(differing, 0u) << "largest difference " << worst;
    EXPECT_GT(changed, reference.size() * 9 / 10) << "the rack changed the audio";

    // Switched back on, the mark goes.
    rackPanel->contentWidget()->findChild<QAbstractButton *>(QStringLiteral("rackPower"))->click();
    EXPECT_FALSE(wave->rack().bypass);
    EXPECT_FALSE(ui::bus::rackApplied.value(wave, false));
    EXPECT_TRUE(status->isHidden());
}

// Auto-Match on a file brings it to the audio type's target as ffmpeg's EBU R128 meter
// measures it: by a plain gain for noise, by limiting for a quiet file with a loud burst,
// whose true peak then stays under the -1 dBTP ceiling.
TEST_F(ApplyAndMatch, FileAutoMatchReachesTheTargetAsFfmpegMeasuresIt)
{
    if (!toolsPresent())
        GTEST_SKIP() << "sox or ffmpeg is not installed";
    struct Case {
        const char *name;
        int type;
        double target;
    };
    const Case cases[] = {{"noise.wav", 0, -23.0}, {"burst.wav", 0, -23.0}, {"noise-ambience.wav", 3, -30.0}};
    essential = std::make_unique<EssentialPanel>();
    essential->attach(services());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        const QString path = name.startsWith(QLatin1String("burst")) ? spiky(name) : noise(name);
        const test::ReferenceLoudness before = test::ffmpegLoudness(path);
        ASSERT_TRUE(before.ok);
        EXPECT_GT(std::fabs(before.integratedLufs - c.target), 3.0) << "the file starts away from the target";
        services::WaveItem *wave = openWave(path);
        session->setActiveItem(wave);
        essential->setAudioType(c.type);
        const int steps = wave->document()->historyIndex();
        ASSERT_EQ(essential->autoMatch(), 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !wave->isBusy() && wave->document()->historyIndex() > steps; }, 60000))
            << messages.join(QLatin1Char('\n')).toStdString();
        ASSERT_EQ(wave->document()->historyIndex(), steps + 1) << messages.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(wave->document()->undoText(), QStringLiteral("Match Loudness"));

        const test::ReferenceLoudness after = test::ffmpegLoudness(exported(wave, QStringLiteral("matched-") + name));
        ASSERT_TRUE(after.ok);
        EXPECT_NEAR(after.integratedLufs, c.target, kLoudnessTolerance);
        EXPECT_LE(after.truePeakDb, -1.0 + kPrintRounding);
    }
}

// Auto-Match over a session's clips: each clip's gain brings its file to the target as
// ffmpeg measures the file, except where that would push the file's true peak past -1 dBTP;
// there the gain is held to the ceiling and the clip is named. One undo step.
TEST_F(ApplyAndMatch, SessionAutoMatchHoldsEachClipUnderTheTruePeakCeiling)
{
    if (!toolsPresent())
        GTEST_SKIP() << "sox or ffmpeg is not installed";
    const QStringList paths{noise(QStringLiteral("room.wav")), spiky(QStringLiteral("clap.wav")),
                            tone(QStringLiteral("loud.wav"), 2, 48000, 3.0, 440.0, 0.7)};
    QList<core::Id> clips;
    services::SessionItem *item = sessionWithClips(paths, &clips);
    ASSERT_TRUE(item);
    model::Session *model = item->session();
    session->setActiveItem(item);
    item->selection()->setClips(clips);
    essential = std::make_unique<EssentialPanel>();
    essential->attach(services());
    essential->setAudioType(0);
    messages.clear();

    ASSERT_EQ(essential->autoMatch(), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->historyIndex() == 1; }, 60000));
    EXPECT_EQ(model->undoText(), QStringLiteral("Match Loudness"));

    const double target = -23.0;
    for (int i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths.at(i).toStdString());
        const test::ReferenceLoudness measured = test::ffmpegLoudness(paths.at(i));
        ASSERT_TRUE(measured.ok);
        const double gain = model->data()->clip(clips.at(i))->gainDb;
        EXPECT_LE(measured.truePeakDb + gain, -1.0 + kPrintRounding) << "gain " << gain;
        const bool limited = i == 1;
        if (limited) {
            // Quieter than the target by what the ceiling took.
            EXPECT_LT(measured.integratedLufs + gain, target - 3.0);
            EXPECT_NEAR(measured.truePeakDb + gain, -1.0, 0.2);
        } else {
            EXPECT_NEAR(measured.integratedLufs + gain, target, kLoudnessTolerance);
        }
    }
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first(), QStringLiteral("Held below -1 dBTP, so quieter than the target: clap"));

    ASSERT_TRUE(model->undo());
    for (const core::Id clip : clips)
        EXPECT_EQ(model->data()->clip(clip)->gainDb, 0.0);
}

