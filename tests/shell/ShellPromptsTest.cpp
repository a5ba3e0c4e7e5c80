// The prompts as boxes and hooks, the dialog folder, toasts, the status bar and the "cv."
// property bus the window serves.
#include "ShellFixture.h"

#include "services/Preferences.h"
#include "services/SessionItem.h"
#include "ui/kit/UiState.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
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
    EXPECT_GT(field("shell.freeSpace")->property("bytes").toLongLong(), 0);
    EXPECT_TRUE(field("shell.freeSpace")->text().endsWith(QStringLiteral(" free")));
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

} // namespace cv::test
