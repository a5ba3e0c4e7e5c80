// The prompts as boxes and hooks, the dialog folder, toasts, the status bar and the "cv."
// property bus the window serves.
#include "ShellFixture.h"

#include "services/Preferences.h"
#include "services/SessionItem.h"
#include "support/ScopedEnv.h"
#include "support/ui/HookGuard.h"
#include "ui/kit/UiState.h"
#include "ui/panels/framework/PanelDialogs.h"
#include "ui/shell/AppCommands.h"

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTimer>

namespace cv::test {

namespace {

// Runs `act` on the modal box once it is up; the name it had is kept.
void onModalBox(std::function<void(QMessageBox *)> act, QString *name)
{
    QTimer::singleShot(50, [act, name] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        *name = box->objectName();
        act(box);
    });
}

} // namespace

TEST_F(ShellTest, AskShowsABoxNamedByItsIdWithEscapeOnTheLastButton)
{
    makeWindow();
    window->messageHook = {};
    QString name;
    onModalBox([](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Escape); }, &name);
    EXPECT_EQ(window->ask({QStringLiteral("closeWhileBusy"), QStringLiteral("Still Working"), QStringLiteral("text"),
                           QString(), {QStringLiteral("Stop and Close"), QStringLiteral("Keep Working")}, 1, -1, 2}),
              1);
    EXPECT_EQ(name, QStringLiteral("closeWhileBusy"));

    onModalBox(
        [](QMessageBox *box) {
            EXPECT_EQ(box->buttonRole(box->buttons().first()), QMessageBox::ActionRole);
            box->buttons().first()->click();
        },
        &name);
    EXPECT_FALSE(window->showError(QStringLiteral("operationFailed"), QStringLiteral("Save"), QStringLiteral("No."), QString()));
    EXPECT_EQ(name, QStringLiteral("operationFailed"));
}

TEST_F(ShellTest, FileAnswersFoldersAndToasts)
{
    makeWindow();
    files = {QStringLiteral("/a.wav\n/b.wav\n")};
    EXPECT_EQ(window->chooseFiles({}), (QStringList{QStringLiteral("/a.wav"), QStringLiteral("/b.wav")}));

    const QString documents = ui::documentsFolder();
    EXPECT_TRUE(documents.endsWith(QStringLiteral("/settings/Documents")));
    EXPECT_EQ(window->dialogFolder(nullptr), documents);
    QDir().mkpath(path(QStringLiteral("music")));
    window->rememberDialogFolder(path(QStringLiteral("music/x.wav")));
    EXPECT_EQ(window->dialogFolder(nullptr), path(QStringLiteral("music")));
    QDir(path(QStringLiteral("music"))).removeRecursively();
    EXPECT_EQ(window->dialogFolder(nullptr), documents);

    window->showToast(QStringLiteral("first"));
    window->showToast(QString());
    EXPECT_EQ(window->lastToast(), QStringLiteral("first"));
}

// A new home without a Documents folder, and without the settings override: the Open
// dialog starts in the home folder with its name field empty, where a folder that does not
// exist would have started it in the parent with "Documents" typed as the file's name.
TEST_F(ShellTest, TheOpenDialogOfANewHomeStartsThereWithNoNameTyped)
{
    makeWindow();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qunsetenv("WAVELARK_SETTINGS_DIR");
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toUtf8());
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", oldHome);
        if (!oldConfig.isEmpty())
            qputenv("XDG_CONFIG_HOME", oldConfig);
        qputenv("WAVELARK_SETTINGS_DIR", settingsFolder().toUtf8());
    });
    ASSERT_FALSE(QFileInfo::exists(QDir(home.path()).filePath(QStringLiteral("Documents"))));

    window->fileHook = {};
    QString typed = QStringLiteral("(no file dialog)");
    QString folder;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        watch.stop();
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        typed = name ? name->text() : QStringLiteral("(no name field)");
        folder = dialog->directory().absolutePath();
        dialog->reject();
    });
    watch.start();
    window->findAction(QStringLiteral("app.open"))->trigger();
    EXPECT_EQ(typed, QString());
    EXPECT_EQ(QDir(folder).canonicalPath(), QDir(home.path()).canonicalPath());
    EXPECT_FALSE(QFileInfo::exists(QDir(home.path()).filePath(QStringLiteral("Documents"))))
        << "the program makes no folder in the user's home";
}

TEST_F(ShellTest, StatusBarShowsFormatDurationHoverAndFreeSpace)
{
    makeWindow();
    onDialog = [](QDialog *dialog) {
        chooseData(dialog, "sampleRate", 44100);
        chooseData(dialog, "bitDepth", 24);
        return int(QDialog::Accepted);
    };
    ASSERT_TRUE(window->newSession());
    auto field = [this](const char *name) { return window->findChild<QLabel *>(QLatin1String(name)); };
    EXPECT_EQ(field("shell.format")->text(), QStringLiteral("44,100 Hz • Stereo • 24-bit mix"));
    // The free space of the temporary folder's storage where the system can read it; a root
    // that is no mount point (a chroot) has none to read, and the field stays empty.
    const QStorageInfo storage(window->preferences()->effectiveTempFolder());
    QLabel *freeSpace = field("shell.freeSpace");
    if (storage.isValid() && storage.bytesAvailable() >= 0) {
        EXPECT_GT(freeSpace->property("bytes").toLongLong(), 0);
        EXPECT_TRUE(freeSpace->text().endsWith(QStringLiteral(" free"))) << freeSpace->text().toStdString();
    } else {
        EXPECT_EQ(freeSpace->text(), QString());
    }
    // New sessions remember their rate and depth.
    EXPECT_EQ(window->preferences()->defaultSessionSampleRate(), 44100);

    // Bars and beats would need a tempo: the status bar shows decimal time instead.
    window->preferences()->setTimeFormat(6);
    QObject *bus = window->uiState();
    struct Case {
        QVariant frame;
        QVariant frequency;
        QString text;
    };
    const Case cases[] = {
        {qint64(88200), QVariant(), QStringLiteral("0:02.000")},
        {QVariant(), 999.6, QStringLiteral("1,000 Hz")},
        {QVariant(), 1000.0, QStringLiteral("1.00 kHz")},
        {qint64(44100), 15500.0, QStringLiteral("0:01.000  •  15.50 kHz")},
        {qint64(-1), -1.0, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        bus->setProperty("cv.hoverFrame", c.frame);
        bus->setProperty("cv.hoverFrequency", c.frequency);
        EXPECT_EQ(field("shell.hover")->text(), c.text);
    }
    bus->setProperty("cv.hoverFrame", qint64(44100));
    bus->setProperty("cv.timeFormat", 1); // samples
    EXPECT_EQ(field("shell.hover")->text(), QStringLiteral("44100"));
    bus->setProperty("cv.statusHint", QStringLiteral("Drag to select"));
    EXPECT_EQ(field("shell.statusHint")->text(), QStringLiteral("Drag to select"));
}

TEST_F(ShellTest, LinksOnTheBusOpenOnlyForWebAndMail)
{
    makeWindow();
    QList<QUrl> opened;
    window->urlHook = [&](const QUrl &url) { opened.append(url); };
    QObject *bus = window->uiState();
    bus->setProperty("cv.openUrl", QStringLiteral("  https://example.com/help  "));
    bus->setProperty("cv.openUrl", QStringLiteral("https://example.com/help"));
    bus->setProperty("cv.openUrl", QStringLiteral("file:///etc/passwd"));
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened.first(), QUrl(QStringLiteral("https://example.com/help")));
    EXPECT_FALSE(bus->property("cv.openUrl").isValid());
    EXPECT_EQ(window->lastToast(), QStringLiteral("This link cannot be opened: file:///etc/passwd"));
}

// On a desktop without a web browser (no browser on the PATH, none named by BROWSER), Help
// says that the manual could not be opened and gives its address, which Copy Address puts on
// the clipboard; a link on the bus that cannot be opened says so too.
TEST_F(ShellTest, WithoutAWebBrowserHelpSaysSoAndGivesTheAddress)
{
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    const ScopedEnv path("PATH", empty.path().toUtf8());
    const ScopedEnv browser("BROWSER");
    const ScopedEnv defaultBrowser("DEFAULT_BROWSER");
    HookGuard hooks;
    QStringList copied;
    ui::panels::dialogHooks().copyText = [&copied](const QString &text) { copied.append(text); };
    makeWindow();
    const QString address = QLatin1String(ui::AppCommands::manualUrl());

    struct Case {
        const char *answer;
        int button;
        QStringList copied;
    };
    const Case cases[] = {{"Close", 1, {}}, {"Copy Address", 0, {address}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        asked.clear();
        requests.clear();
        copied.clear();
        answers[QStringLiteral("manualNotOpened")] = c.button;
        window->findAction(QStringLiteral("app.help"))->trigger();
        ASSERT_EQ(asked, QStringList{QStringLiteral("manualNotOpened")});
        const ui::MessageRequest &request = requests.first();
        EXPECT_EQ(request.title.toStdString(), "Wavelark Help");
        EXPECT_EQ(request.text.toStdString(), "The manual could not be opened in a web browser.");
        EXPECT_EQ(request.details, QStringLiteral("Its address, to open it elsewhere:\n") + address);
        EXPECT_EQ(request.buttons, (QStringList{QStringLiteral("Copy Address"), QStringLiteral("Close")}));
        EXPECT_EQ(copied, c.copied);
    }

    window->uiState()->setProperty("cv.openUrl", QStringLiteral("https://example.com/help"));
    EXPECT_EQ(window->lastToast(), QStringLiteral("This link cannot be opened: https://example.com/help"));
}

} // namespace cv::test
