/*
 * Makes audio files with sox, opens them in a real Session and reads the results back for
 * comparison. A test usually writes a file, opens it as the active item, lets a panel work on it
 * and then compares the document's samples with figures from outside tools. Messages from panels
 * are collected, while a request for a dialog fails the test. The rig owns the session, state and
 * window that the panel services point to.
 */
#include "AnalysisRig.h"

#include "model/DocumentSource.h"
#include "model/WaveDocument.h"
#include "services/BlockStoreImpl.h"

#include "support/ExternalTools.h"

#include <QCoreApplication>
#include <QDialog>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <cstring>

namespace cv::test {

// A failed ASSERT leaves only this function, so the calling test goes on unless it checks for a
// fatal failure itself.
void soxMake(const QString &path, int rate, int channels, const QStringList &effects)
{
    int exitCode = -1;
    QByteArray err;
    runTool(QStringLiteral("sox"),
            QStringList{QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate), QStringLiteral("-c"),
                        QString::number(channels), QStringLiteral("-b"), QStringLiteral("16"), path}
                + effects,
            &exitCode, &err);
    ASSERT_EQ(exitCode, 0) << err.toStdString();
}

// The output is raw floats without a header, so the byte count gives the sample count; the
// division drops an incomplete last sample, as 10 bytes give 2 samples.
std::vector<float> soxSamples(const QString &path)
{
    int exitCode = -1;
    const QByteArray raw = runTool(
        QStringLiteral("sox"),
        {path, QStringLiteral("-t"), QStringLiteral("f32"), QStringLiteral("-e"), QStringLiteral("floating-point"),
         QStringLiteral("-")},
        &exitCode);
    EXPECT_EQ(exitCode, 0);
    std::vector<float> samples(size_t(raw.size()) / sizeof(float));
    std::memcpy(samples.data(), raw.constData(), samples.size() * sizeof(float));
    return samples;
}

// The exit code is -1 when the program does not start, crashes or runs beyond two minutes, which
// keeps these apart from its own codes. Only standard output is returned.
QString runConsole(const QStringList &args, const QString &settingsDir, int *exitCode)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAVELARK_CLI_SETTINGS_DIR"), settingsDir);
    process.setProcessEnvironment(environment);
    // The build puts the console program in its own folder beside the test programs.
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/cli/wavelark-cli"), args);
    const bool finished = process.waitForFinished(120000);
    *exitCode = finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput());
}

// click() runs directly connected slots before it returns, so result() already holds what the
// button led to. The 0 for a missing button equals QDialog::Rejected.
int pressButton(QDialog *dialog, const QString &buttonName)
{
    auto *button = dialog->findChild<QPushButton *>(buttonName);
    if (!button) {
        ADD_FAILURE() << "no button " << buttonName.toStdString() << " in " << dialog->objectName().toStdString();
        return 0;
    }
    button->click();
    return dialog->result();
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// The panel services get plain pointers to members of this rig, and the message handler captures
// the rig itself, so panels using them must not outlive it.
AnalysisRig::AnalysisRig()
    : session(std::make_unique<services::Session>())
{
    services.session = session.get();
    services.uiState = &state;
    services.window = &window;
    services.showMessage = [this](const QString &text) { messages.append(text); };
    services.openDialog = [](const QString &id) { ADD_FAILURE() << "a dialog was asked for: " << id.toStdString(); };
    services.showPanel = [](const QString &) {};
    // Favorites live in the run's settings folder; each test starts without any.
    for (const services::Favorite &favorite : session->favorites()->favorites())
        session->favorites()->remove(favorite.id);
}

// Jobs are cancelled and waited for before the items close, so that running work is not left with
// a document that is going away. Discard answers for unsaved changes, which no user is there to
// decide.
AnalysisRig::~AnalysisRig()
{
    session->jobQueue()->cancelAll();
    session->jobQueue()->waitForIdle(10000);
    session->closeAll([](services::OpenItem *, bool) { return services::CloseAnswer::Discard; });
}

// The result is null when the opened item is not a WaveItem, and a failed open is reported without
// ending the test, so callers check the pointer before using it.
services::WaveItem *AnalysisRig::openWave(const QString &path)
{
    services::OpenItem *item = nullptr;
    const services::OpResult opened = session->open(path, &item);
    EXPECT_TRUE(opened.ok) << opened.message.toStdString();
    session->setActiveItem(item);
    return qobject_cast<services::WaveItem *>(item);
}

QStringList AnalysisRig::undoTexts(services::WaveItem *item)
{
    QStringList texts = item->document()->historyTexts();
    // The first entry is the state as opened, with no step behind it.
    if (!texts.isEmpty())
        texts.removeFirst();
    return texts;
}

// The source is read in one call that takes a pointer per channel, so every channel is read even
// though one is returned: a stereo document of 1000 frames fills two buffers of 1000. A channel
// out of range throws from at().
std::vector<float> AnalysisRig::samples(services::WaveItem *item, int channel) const
{
    model::DocumentSource source(item->document()->data(), session->blockStore());
    const core::Frames frames = source.frameCount();
    std::vector<std::vector<float>> buffers(size_t(source.channelCount()), std::vector<float>(size_t(frames)));
    std::vector<float *> pointers;
    for (auto &buffer : buffers)
        pointers.push_back(buffer.data());
    EXPECT_TRUE(source.read(0, frames, pointers.data()));
    return buffers.at(size_t(channel));
}

} // namespace cv::test
