#pragma once

// A services Session over a settings folder of the test's own, with sox-made audio files,
// an open file or a session with a track and a clip, and the answers to every modal step.

#include "core/AudioBuffer.h"
#include "core/EffectCatalog.h"
#include "engine/Graph.h"
#include "engine/live/FakeAudioDevice.h"
#include "engine/live/Player.h"
#include "model/DocumentSource.h"
#include "model/Session.h"
#include "services/BlockStoreImpl.h"
#include "services/SelectionSource.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "services/live/EngineHost.h"
#include "support/ExternalTools.h"
#include "support/ui/HookGuard.h"
#include "ui/kit/PropertyBus.h"
#include "ui/panels/effects/CustomEditor.h"
#include "ui/panels/effects/EditorRegistry.h"
#include "ui/panels/effects/EffectEditorWindow.h"
#include "ui/panels/effects/EffectEngine.h"
#include "ui/panels/effects/MemoryBinding.h"
#include "ui/panels/framework/EditorServices.h"
#include "ui/panels/framework/EngineFeed.h"
#include "ui/panels/framework/PanelDialogs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <functional>
#include <memory>

namespace cv::test {

// Effects of the tests' own, added to the catalog once before any test runs (the catalog
// hands out pointers that adding later would move):
// - "test.rows": every kind of parameter, groups A, B, A with an empty one first, a row
//   shown only in one mode, factory presets, and readouts of every kind the meter strip knows;
//   no processor, so it cannot go into a rack.
// - "test.bare": no parameters, no readouts, no processor.
// - "test.bandsNoSolo": the multiband compressor's parameters without its solo switches; no
//   processor.
inline void registerTestEffects()
{
    using core::ParamSpec;
    core::EffectDescriptor rows(QStringLiteral("test.rows"), QStringLiteral("Rows"), core::CategorySpecial,
                                QStringLiteral("Rows of every kind."));
    rows.parameters = {
        ParamSpec::number(QStringLiteral("level"), QStringLiteral("Lvl"), -24.0, 24.0, 0.0, core::ParamUnit::Decibels),
        ParamSpec::logNumber(QStringLiteral("cutoff"), QStringLiteral("A much longer label than any column holds"),
                             20.0, 500.0, 100.0, core::ParamUnit::Hertz, QStringLiteral("Output")),
        ParamSpec::choice(QStringLiteral("mode"), QStringLiteral("Mode"),
                          {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")}, 0,
                          QStringLiteral("Output")),
        ParamSpec::shownWhen(ParamSpec::number(QStringLiteral("depth"), QStringLiteral("Depth"), 0.0, 100.0, 50.0,
                                               core::ParamUnit::Percent, QStringLiteral("Detail")),
                             QStringLiteral("mode=1")),
        ParamSpec::toggle(QStringLiteral("flag"), QStringLiteral("Flag"), false, QStringLiteral("Output")),
        ParamSpec::integer(QStringLiteral("taps"), QStringLiteral("Taps"), 1, 8, 2, core::ParamUnit::None,
                           QStringLiteral("Output")),
        ParamSpec::curve(QStringLiteral("shape"), QStringLiteral("Shape"), QStringLiteral("Output")),
    };
    ParamSpec print;
    print.id = QStringLiteral("print");
    print.label = QStringLiteral("Print");
    print.kind = core::ParamKind::Data;
    print.group = QStringLiteral("Output");
    rows.parameters.append(print);
    rows.presets = {core::EffectPreset::defaultPreset(),
                    core::EffectPreset(QStringLiteral("Loud"), {{QStringLiteral("level"), 12.0}}),
                    core::EffectPreset(QStringLiteral("Second Mode"), {{QStringLiteral("mode"), 1.0}})};
    rows.readouts = {QStringLiteral("gainReduction"), QStringLiteral("gainReduction2"), QStringLiteral("gain"),
                     QStringLiteral("clicks"), QStringLiteral("custom")};
    rows.realtime = false;
    core::EffectCatalog::instance().add(rows);

    core::EffectDescriptor bare(QStringLiteral("test.bare"), QStringLiteral("Bare"), core::CategorySpecial,
                                QStringLiteral("Nothing to set."));
    bare.realtime = false;
    core::EffectCatalog::instance().add(bare);

    core::EffectDescriptor custom(QStringLiteral("test.custom"), QStringLiteral("Drawn"), core::CategorySpecial,
                                  QStringLiteral("Shown by an editor of its own."));
    custom.parameters = {
        ParamSpec::number(QStringLiteral("level"), QStringLiteral("Level"), -24.0, 24.0, 0.0, core::ParamUnit::Decibels)};
    custom.readouts = {QStringLiteral("gainReduction")};
    custom.realtime = false;
    core::EffectCatalog::instance().add(custom);

    const core::EffectCatalog &catalog = core::EffectCatalog::instance();
    if (const core::EffectDescriptor *multiband = catalog.find(QStringLiteral("multibandCompressor"))) {
        core::EffectDescriptor noSolo(QStringLiteral("test.bandsNoSolo"), QStringLiteral("Bands Without Solo"),
                                      core::CategorySpecial, QStringLiteral("Four bands that cannot be soloed."));
        for (const ParamSpec &spec : multiband->parameters)
            if (!spec.id.endsWith(QLatin1String("Solo")))
                noSolo.parameters.append(spec);
        noSolo.realtime = false;
        core::EffectCatalog::instance().add(noSolo);
    }
}

// A binding in memory that records the gesture hooks as the base calls them (into `calls`,
// or into a log shared with what else a test follows) and answers readouts from a table.
class GestureLog : public ui::panels::MemoryBinding
{
public:
    using MemoryBinding::MemoryBinding;
    QStringList calls;
    QStringList *log = &calls;
    QHash<QString, double> readouts;

    double readout(const QString &name) const override { return readouts.value(name, 0.0); }

protected:
    void gestureStarted(const QString &undoText) override { log->append(QStringLiteral("start ") + undoText); }
    void gestureFinished() override { log->append(QStringLiteral("finish")); }
};

// The custom editor of "test.custom": it shows every parameter and the readouts itself, and
// counts what the base asks of it.
class DrawnEditor : public ui::panels::CustomEditor
{
public:
    DrawnEditor(ui::panels::EffectBinding *binding, const ui::panels::EditorServices &services, QWidget *parent)
        : CustomEditor(binding, services, parent)
    {
        ui::bus::showsMeters.set(this, true);
        setMinimumSize(300, 120);
        connect(this, &CustomEditor::tick, this, [this] { ++ticks; });
    }
    QStringList coveredParameters() const override { return {QStringLiteral("level")}; }
    void refresh() override { ++refreshes; }

    using CustomEditor::beginGesture;
    using CustomEditor::binding;
    using CustomEditor::endGesture;
    using CustomEditor::showMessage;

    int refreshes = 0;
    int ticks = 0;
};

inline void registerTestEditors()
{
    ui::panels::registerEditor(QStringLiteral("test.custom"), ui::panels::makeEditor<DrawnEditor>());
}

// Every modal step is answered by a hook: `answer` may pick the button of a question by its
// object name; a step nobody answers fails the test.
struct EffectsHooks {
    static inline std::function<QString(QDialog *)> answer;
    static inline QStringList asked; // titles of the dialogs run

    static void install()
    {
        HookGuard::install();
        answer = nullptr;
        asked.clear();
        ui::panels::dialogHooks().execDialog = [](QDialog *dialog) {
            asked.append(dialog->windowTitle());
            if (!answer) {
                ADD_FAILURE() << "a dialog was left to a user: " << dialog->objectName().toStdString();
                return 0;
            }
            const QString button = answer(dialog);
            if (auto *push = dialog->findChild<QPushButton *>(button)) {
                push->click();
                return dialog->result();
            }
            return 0;
        };
    }

    // Answers the text question with `text` and OK.
    static void answerText(const QString &text)
    {
        answer = [text](QDialog *dialog) {
            if (auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("textInput")))
                field->setText(text);
            return QStringLiteral("dialogOk");
        };
    }
};

struct EffectsFixture {
    QTemporaryDir settings;
    QByteArray oldSettings = qgetenv("WAVELARK_SETTINGS_DIR");
    QTemporaryDir work;
    std::unique_ptr<services::Session> session;

    EffectsFixture()
    {
        qputenv("WAVELARK_SETTINGS_DIR", settings.path().toUtf8());
        session = std::make_unique<services::Session>();
        EffectsHooks::install();
    }
    ~EffectsFixture()
    {
        // Windows are process-wide: none may outlive the test that opened it.
        ui::panels::closeEffectWindows();
        stopEngine();
        session.reset();
        qputenv("WAVELARK_SETTINGS_DIR", oldSettings);
        EffectsHooks::install();
    }

    QString file(const QString &name) const { return work.filePath(name); }

    // What the shell hands its panels and windows; messages are collected.
    QStringList messages;
    ui::panels::EditorServices services()
    {
        ui::panels::EditorServices s;
        s.session = session.get();
        s.showMessage = [this](const QString &text) { messages.append(text); };
        return s;
    }

    // The engine on an unpaced fake device, as the shell makes it: the session's preview
    // engine and the player whose live processors the readouts come from. The test delivers
    // the blocks itself.
    engine::FakeAudioDevice *device = nullptr;
    std::unique_ptr<engine::FakeAudioDevice> ownedDevice;
    std::unique_ptr<services::EngineHost> host;

    void startEngine()
    {
        ownedDevice = std::make_unique<engine::FakeAudioDevice>();
        device = ownedDevice.get();
        host = std::make_unique<services::EngineHost>(session.get(), device);
        ui::panels::EngineFeed::Hooks feed;
        feed.liveAnalysis = &host->player()->analysis();
        ui::panels::EngineFeed::install(feed);
    }

    void stopEngine()
    {
        ui::panels::EngineFeed::install({});
        host.reset();
        ownedDevice.reset();
        device = nullptr;
    }

    // Delivers `frames` frames of output, block by block once the player's streams hold them,
    // then lets the published state arrive as signals.
    void run(core::Frames frames)
    {
        engine::Player &player = *host->player();
        EXPECT_TRUE(player.waitForPlans());
        const int block = std::max(1, device->outputConfig().blockFrames);
        for (core::Frames done = 0; done < frames; done += block) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (player.state() != engine::TransportState::Stopped
                   && !player.graph().streamsReady(player.position(), block, 0, 0)
                   && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            device->process(block);
            player.tick();
        }
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // A sine made by sox: 32-bit float, `seconds` long, `amplitude` of full scale.
    QString tone(const QString &name, int channels = 2, int rate = 48000, double seconds = 1.0, double hz = 1000.0,
                 double amplitude = 0.25) const
    {
        const QString path = file(name);
        int exitCode = -1;
        runTool(QStringLiteral("sox"),
                {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate), QStringLiteral("-c"),
                 QString::number(channels), QStringLiteral("-b"), QStringLiteral("32"), QStringLiteral("-e"),
                 QStringLiteral("floating-point"), path, QStringLiteral("synth"), QString::number(seconds),
                 QStringLiteral("sine"), QString::number(hz), QStringLiteral("vol"), QString::number(amplitude)},
                &exitCode);
        EXPECT_EQ(exitCode, 0) << "sox could not make " << name.toStdString();
        return path;
    }

    services::WaveItem *openWave(const QString &path) const
    {
        services::OpenItem *item = nullptr;
        const services::OpResult result = session->open(path, &item);
        EXPECT_TRUE(result.ok) << result.message.toStdString();
        return qobject_cast<services::WaveItem *>(item);
    }

    services::WaveItem *openTone(int channels = 2) const { return openWave(tone(QStringLiteral("tone.wav"), channels)); }

    core::AudioBuffer samples(services::WaveItem *item) const
    {
        model::DocumentSource source(item->document()->data(), session->blockStore());
        core::AudioBuffer out;
        EXPECT_TRUE(services::readIntoBuffer(source, 0, source.frameCount(), &out));
        return out;
    }

    // The file as it is now, written out for sox to measure.
    QString exported(services::WaveItem *item, const QString &name) const
    {
        const QString path = file(name);
        const int job = session->exportAs(item, path, session->exportSpecFor(item, path));
        EXPECT_NE(job, 0) << session->lastResult().message.toStdString();
        const services::OpResult result = session->waitFor(job, 60000);
        EXPECT_TRUE(result.ok) << result.message.toStdString();
        return path;
    }

    // A session with two audio tracks and a clip of a tone on the first.
    struct Multitrack {
        services::SessionItem *item = nullptr;
        core::Id track = 0;
        core::Id otherTrack = 0;
        core::Id clip = 0;
        model::Session *model() const { return item->session(); }
    };

    Multitrack multitrack() const
    {
        Multitrack m;
        services::NewSessionSettings settings;
        settings.trackCount = 2;
        const services::OpResult result = session->newSession(settings, &m.item);
        EXPECT_TRUE(result.ok) << result.message.toStdString();
        if (!m.item)
            return m;
        for (const auto &track : m.model()->data()->tracks) {
            if (track->kind != model::TrackKind::Audio)
                continue;
            (m.track == 0 ? m.track : m.otherTrack) = track->id;
        }
        model::MediaRef media;
        media.path = tone(QStringLiteral("clip.wav"));
        media.frames = 48000;
        media.channels = 2;
        media.sampleRate = 48000;
        const core::Id mediaId = m.model()->addMedia(media);
        m.clip = m.model()->addMediaClip(m.track, mediaId, 0, 0, 48000);
        EXPECT_NE(m.clip, 0u) << m.model()->lastError().toStdString();
        m.model()->clearHistory();
        return m;
    }
};

} // namespace cv::test
