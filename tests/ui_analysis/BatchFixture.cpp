/*
 * Gives batch panel tests a session, a UI state and a settings folder, and replaces the shared
 * dialog hooks so that no test waits for a user. SetUp() builds the services, then attach() makes
 * the panel and connects it to them. Tests queue file choices and an export answer beforehand,
 * drive the widgets by object name, and read back list cells, settings and the recorded messages.
 * TearDown() lets the jobs finish before it takes things apart.
 */
#include "BatchFixture.h"

#include "services/JobQueue.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "ui/kit/PropertyBus.h"
#include "ui/kit/UiState.h"

#include <QAbstractButton>
#include <QDialog>
#include <QMenu>
#include <QTest>
#include <QTreeWidget>

namespace cv::test {

BatchFixture::BatchFixture() = default;
BatchFixture::~BatchFixture() = default;

void BatchFixture::SetUp()
{
    ASSERT_TRUE(m_folder.isValid());
    // Set before the session is built and released after it is gone, so the variable holds for the
    // session's whole life.
    m_settings = std::make_unique<ScopedEnv>("WAVELARK_SETTINGS_DIR", path(QStringLiteral("settings")).toUtf8());
    ui::panels::DialogHooks &hooks = ui::panels::dialogHooks();
    // The hooks are shared by the whole program, so the earlier set is kept for TearDown() to put
    // back. The new ones capture this fixture and must not stay installed after it.
    m_runHooks = hooks;
    hooks = {};
    hooks.execDialog = [](QDialog *dialog) {
        ADD_FAILURE() << "a dialog was left to a user: " << dialog->objectName().toStdString();
        return 0;
    };
    // Each call uses up one entry of `chosen`, and a line break in an entry separates files:
    // "a.wav\nb.wav" answers one dialog with two paths. With no entry left the answer is an empty
    // list.
    hooks.fileDialog = [this](const QString &, QWidget *, const QString &title, const QString &, const QString &) {
        choiceTitles.append(title);
        return chosen.isEmpty() ? QStringList() : chosen.takeFirst().split(QLatin1Char('\n'));
    };
    hooks.chooseMenuAction = [](QMenu *menu) -> QAction * {
        ADD_FAILURE() << "a menu was left to a user: " << menu->objectName().toStdString();
        return nullptr;
    };
    hooks.revealPath = [](const QString &path) { ADD_FAILURE() << "a path was revealed: " << path.toStdString(); };
    session = std::make_unique<services::Session>();
    uiState = std::make_unique<ui::UiState>();
}

void BatchFixture::TearDown()
{
    // TearDown() also runs when an ASSERT ended SetUp() early, and then there is no session to
    // wait for.
    if (session) {
        EXPECT_TRUE(session->jobQueue()->waitForIdle(60000));
    }
    // The panel was given plain pointers to the session and the UI state, so it goes first.
    panel.reset();
    session.reset();
    uiState.reset();
    ui::panels::dialogHooks() = m_runHooks;
    m_settings.reset();
}

ui::panels::BatchPanel *BatchFixture::attach()
{
    panel = std::make_unique<ui::panels::BatchPanel>();
    ui::panels::EditorServices services;
    services.session = session.get();
    services.uiState = uiState.get();
    services.showMessage = [this](const QString &text) { messages.append(text); };
    // The export answer is put on the bus before the request returns, as if the dialog had been
    // accepted at once. With an empty answer the request is only recorded.
    services.openDialog = [this](const QString &id) {
        dialogs.append(id);
        if (id == QLatin1String("exportSettings") && !exportAnswer.isEmpty())
            ui::bus::batchExportSpec.set(uiState.get(), exportAnswer);
    };
    panel->attach(services);
    panel->widget()->resize(520, 760);
    // Showing the panel at a fixed size lets its layout place the buttons, which click() presses
    // at their centre.
    panel->widget()->show();
    return panel.get();
}

// The folder is made first because a name may contain one. The gain lowers the synthesised sine to
// the wanted peak: -6 gives about half of full scale, as 10^(-6/20) is 0.50.
QString BatchFixture::makeSine(const QString &name, double seconds, double peakDb, int rate, int channels)
{
    const QString file = path(name);
    QDir().mkpath(QFileInfo(file).absolutePath());
    int code = -1;
    runTool(QStringLiteral("sox"),
            {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate), QStringLiteral("-c"),
             QString::number(channels), QStringLiteral("-b"), QStringLiteral("16"), file, QStringLiteral("synth"),
             QString::number(seconds), QStringLiteral("sine"), QStringLiteral("1000"), QStringLiteral("gain"),
             QString::number(peakDb)},
            &code);
    EXPECT_EQ(code, 0) << "sox could not make " << name.toStdString();
    return file;
}

// The null input of sox has no end, so trim sets the length.
QString BatchFixture::makeSilence(const QString &name, double seconds)
{
    const QString file = path(name);
    QDir().mkpath(QFileInfo(file).absolutePath());
    int code = -1;
    runTool(QStringLiteral("sox"),
            {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
             QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), file, QStringLiteral("trim"),
             QStringLiteral("0"), QString::number(seconds)},
            &code);
    EXPECT_EQ(code, 0) << "sox could not make " << name.toStdString();
    return file;
}

void BatchFixture::click(const char *name)
{
    auto *button = find<QAbstractButton>(name);
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

// A missing row reads as an empty string, the same as an empty cell; compare whole columns where
// the difference matters.
QString BatchFixture::cell(const char *list, int row, int column) const
{
    QTreeWidgetItem *item = find<QTreeWidget>(list)->topLevelItem(row);
    return item ? item->text(column) : QString();
}

QStringList BatchFixture::column(const char *list, int column) const
{
    auto *tree = find<QTreeWidget>(list);
    QStringList texts;
    for (int row = 0; row < tree->topLevelItemCount(); ++row)
        texts.append(tree->topLevelItem(row)->text(column));
    return texts;
}

// A disabled stop button is taken as the end of the run, so call this once the run has started: a
// button not yet enabled would count as the end at once. False means the button was still enabled
// after a minute.
bool BatchFixture::waitForEnd(const char *stopButton)
{
    auto *stop = find<QAbstractButton>(stopButton);
    return QTest::qWaitFor([stop] { return !stop->isEnabled(); }, 60000);
}

// A key that was never stored reads as an empty string, because an invalid QVariant converts to
// one.
QString BatchFixture::setting(const QString &key) const
{
    return session->preferences()->value(QStringLiteral("panels/batch/") + key, QVariant()).toString();
}

void BatchFixture::setSetting(const QString &key, const QVariant &value)
{
    session->preferences()->setValue(QStringLiteral("panels/batch/") + key, value);
}

} // namespace cv::test
