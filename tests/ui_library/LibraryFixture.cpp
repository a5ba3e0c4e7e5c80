/*
 * Gives the panel tests a real session, sox-made files and scripted answers for modal steps. A
 * ModalScript puts its own lambdas into the shared dialog hooks, so whatever a panel asks lands in
 * the script's lists while the test's queue or function answers. A test makes a file, opens it,
 * waits for the job queue and hands services() to a panel, whose messages then gather in notices.
 * The hooks are shared by the whole process, so one script at a time can be in charge.
 */
#include "LibraryFixture.h"

#include "support/ExternalTools.h"
#include "support/ui/HookGuard.h"

#include "services/JobQueue.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/panels/framework/PanelDialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>

namespace cv::test {

void ModalScript::failUnanswered()
{
    HookGuard::install();
    ui::panels::dialogHooks().copyText = [](const QString &) { ADD_FAILURE() << "the clipboard was written"; };
}

ModalScript::ModalScript()
{
    // Comes before the two assignments below, so that the hooks this script does not answer keep
    // their failing answers.
    failUnanswered();
    ui::panels::DialogHooks &hooks = ui::panels::dialogHooks();
    hooks.fileDialog = [this](const QString &mode, QWidget *, const QString &title, const QString &dir,
                              const QString &filter) {
        // Recorded before the answer is chosen, so a cancelled request counts as well. With two
        // files queued, the third request gets an empty list.
        fileAsks.append({mode, title, dir, filter});
        return files.isEmpty() ? QStringList() : QStringList{files.takeFirst()};
    };
    hooks.execDialog = [this](QDialog *dialog) {
        // Name and text are noted before onDialog runs, so an unanswered dialog still shows up in
        // the lists.
        dialogs.append(dialog->objectName());
        if (auto *text = dialog->findChild<QLabel *>(QStringLiteral("messageText")))
            messages.append(text->text());
        if (!onDialog) {
            ADD_FAILURE() << "no answer for the dialog " << dialog->objectName().toStdString();
            return 0;
        }
        return onDialog(dialog);
    };
}

ModalScript::~ModalScript()
{
    // The hooks hold a pointer to this script and must not outlive it.
    failUnanswered();
}

void PanelTest::SetUp()
{
    ASSERT_TRUE(m_folder.isValid());
    ASSERT_TRUE(haveTool("sox")) << "the tests make their files with sox";
}

void PanelTest::TearDown()
{
    // Jobs finish before their items are closed. Discard answers the question about unsaved
    // changes, so no dialog comes up here.
    waitIdle();
    for (services::OpenItem *item : session.items())
        session.close(item, [](services::OpenItem *, bool) { return services::CloseAnswer::Discard; });
}

ui::panels::EditorServices PanelTest::services()
{
    // Holds pointers to members of the fixture, so a panel given it must not use it after the test
    // object is gone.
    ui::panels::EditorServices s;
    s.session = &session;
    s.uiState = &uiState;
    s.window = &window;
    s.showMessage = [this](const QString &text) { notices.append(text); };
    return s;
}

void PanelTest::showAttached(ui::IPanel &panel, int width, int height)
{
    panel.attach(services());
    panel.widget()->resize(width, height);
    panel.widget()->show();
}

QString PanelTest::path(const QString &name) const
{
    return QDir(m_folder.path()).filePath(name);
}

QString PanelTest::makeWave(const QString &name, double seconds, int rate, int channels)
{
    const QString file = path(name);
    // Starts as a failure, so a run that sets no exit code cannot pass for a success.
    int code = -1;
    QByteArray err;
    runTool(QStringLiteral("sox"),
            {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate), QStringLiteral("-c"),
             QString::number(channels), QStringLiteral("-b"), QStringLiteral("16"), file, QStringLiteral("synth"),
             QString::number(seconds), QStringLiteral("sine"), QStringLiteral("440"), QStringLiteral("vol"),
             QStringLiteral("0.5")},
            &code, &err);
    EXPECT_EQ(code, 0) << "sox could not make " << name.toStdString() << ": " << err.toStdString();
    return file;
}

services::WaveItem *PanelTest::openWave(const QString &file)
{
    services::OpenItem *item = nullptr;
    const services::OpResult result = session.open(file, &item);
    EXPECT_TRUE(result.ok) << result.message.toStdString();
    waitIdle();
    // Null when the open failed or gave another kind of item; callers assert on it before use.
    return qobject_cast<services::WaveItem *>(item);
}

services::SessionItem *PanelTest::newSession(const QString &name, int tracks)
{
    services::NewSessionSettings settings;
    settings.name = name;
    settings.trackCount = tracks;
    services::SessionItem *item = nullptr;
    const services::OpResult result = session.newSession(settings, &item);
    EXPECT_TRUE(result.ok) << result.message.toStdString();
    return item;
}

void PanelTest::waitIdle()
{
    EXPECT_TRUE(session.jobQueue()->waitForIdle(60000));
    // Handles events still queued once the jobs are done, so callers see their effects.
    QCoreApplication::processEvents();
}

QString labelText(QWidget *root, const QString &name)
{
    if (auto *elided = root->findChild<ui::ElidedLabel *>(name))
        return elided->text();
    if (auto *label = root->findChild<QLabel *>(name))
        return label->text();
    ADD_FAILURE() << "no label " << name.toStdString();
    return QString();
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace cv::test
