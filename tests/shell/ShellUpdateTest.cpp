// An update the user accepts: downloaded under a progress dialog from a local HTTPS server,
// verified, and installed once the window has closed, through a launcher the test captures.
#include "ShellFixture.h"

#include "services/WaveEditor.h"
#include "services/WaveItem.h"
#include "support/HttpsTestServer.h"
#include "ui/shell/UpdateNotices.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

namespace cv::test {

namespace {

// Drives the window's update notices from the offer to the launch of the installer, with a local
// server supplying the package and a lambda standing in for the launcher. Setup starts the server
// before it asks for URLs, then builds the offer from the bytes served, so an unaltered offer
// passes verification. Tests preset an answer by dialog id, show the offer and wait until an
// expected id turns up in the list of questions asked. That list only grows until a test clears
// it, so each new offer within one test starts by clearing it.
class ShellUpdate : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        QString error;
        ASSERT_TRUE(server.start(path(QString()), &error)) << error.toStdString();
        server.trustInThisProcess();
        package = QByteArray(150000, 'p');
        server.setResponse(QStringLiteral("/wavelark.deb"), {200, package, true, -1});
        info.version = QStringLiteral("1.2.0");
        info.url = server.url(QStringLiteral("/wavelark.deb"));
        // Hashed from the same bytes the server hands out; a test that wants a failed check
        // replaces this digest in its own copy of the offer.
        info.sha256 = QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
        info.notes = QStringLiteral("<b>Faster</b> <a href=\"https://example.org\">link</a>");
        makeWindow();
        updates = window->updates();
        updates->downloadFolder = path(QStringLiteral("downloads"));
        // Nothing is started: each call becomes one list, the program first and its arguments
        // after it, and true reports success to the caller.
        updates->launcher = [this](const QString &program, const QStringList &arguments) {
            launches.append(QStringList{program} + arguments);
            return true;
        };
    }

    // Runs the event loop for up to 15 seconds until the id is in the list. An id left from an
    // earlier offer would end the wait at once.
    bool waitAsked(const char *id)
    {
        return QTest::qWaitFor([&] { return asked.contains(QLatin1String(id)); }, 15000);
    }

    HttpsTestServer server;
    QByteArray package;
    update::UpdateInfo info;
    ui::UpdateNotices *updates = nullptr;
    QList<QStringList> launches;
};

} // namespace

TEST_F(ShellUpdate, AnAcceptedUpdateIsInstalledOnceTheWindowHasClosed)
{
    answers[QStringLiteral("updatePrompt")] = 0;  // Download and Install
    answers[QStringLiteral("updateInstall")] = 0; // Install Now
    updates->showUpdateAvailable(info);
    // Looked up without any wait: the prompt is answered inside the call, so the dialog must
    // already exist when it returns.
    auto *progress = window->findChild<QProgressDialog *>(QStringLiteral("updateDownload"));
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->windowTitle(), QStringLiteral("Downloading Update"));
    EXPECT_EQ(progress->labelText(), QStringLiteral("Downloading Wavelark 1.2.0..."));
    ASSERT_TRUE(waitAsked("updateInstall"));
    EXPECT_EQ(requests.last().text, QStringLiteral("Wavelark 1.2.0 has been downloaded and verified."));
    EXPECT_TRUE(window->isClosing());
    // The file is named after the expected digest, so the path can be worked out from the offer
    // alone.
    const QString file = QDir(path(QStringLiteral("downloads"))).filePath(QStringLiteral("wavelark-update-") + info.sha256 + ".deb");
    ASSERT_EQ(launches.size(), 1);
    EXPECT_EQ(launches.first(), (QStringList{QStringLiteral("xdg-open"), file}));
    EXPECT_TRUE(QFileInfo::exists(file)); // the installer reads it after the program has ended
    EXPECT_EQ(asked, (QStringList{"updatePrompt", "updateInstall"}));
}

TEST_F(ShellUpdate, RefusedDownloadsAndInstallationsEndInOneNotice)
{
    struct Case {
        const char *name;
        QUrl url;
        bool wrongDigest;
        const char *notice;
    };
    // The first address has no response set on the server; the second delivers the whole package,
    // but against a digest of 64 letters "a", well formed and not matching.
    const Case cases[] = {
        {"missing", server.url(QStringLiteral("/nothing.deb")), false, "updateDownloadFailed"},
        {"tampered", info.url, true, "updateVerificationFailed"},
    };
    answers[QStringLiteral("updatePrompt")] = 0;
    answers[QStringLiteral("updateDownloadFailed")] = 0;
    answers[QStringLiteral("updateVerificationFailed")] = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        update::UpdateInfo offer = info;
        offer.url = c.url;
        if (c.wrongDigest)
            offer.sha256 = QString(64, QLatin1Char('a'));
        updates->showUpdateAvailable(offer);
        ASSERT_TRUE(waitAsked(c.notice));
        // Leaves time for a second notice to appear, which the exact comparison below would then
        // catch.
        QTest::qWait(20);
        EXPECT_EQ(asked, (QStringList{QStringLiteral("updatePrompt"), QLatin1String(c.notice)}));
        // Hidden files count too, so a partial download under a dotted name would also fail this.
        EXPECT_TRUE(QDir(path(QStringLiteral("downloads"))).entryList(QDir::Files | QDir::Hidden).isEmpty());
        EXPECT_EQ(window->findChild<QProgressDialog *>(QStringLiteral("updateDownload")), nullptr);
    }
    // Requests are not cleared between cases, so the last one belongs to the tampered package.
    EXPECT_EQ(requests.at(requests.size() - 1).text,
              QStringLiteral("The downloaded update failed its integrity check and will not be installed."));
    EXPECT_TRUE(launches.isEmpty());

    // Cancel in the progress dialog: no file, no notice.
    server.setResponse(QStringLiteral("/slow.deb"), {200, package, true, 10});
    update::UpdateInfo slow = info;
    slow.url = server.url(QStringLiteral("/slow.deb"));
    asked.clear();
    // The earlier downloads are already counted, so only a rise above this number shows that the
    // slow one has reached the server before Cancel is clicked.
    const qsizetype served = server.requests().size();
    updates->showUpdateAvailable(slow);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() > served; }, 10000));
    auto *progress = window->findChild<QProgressDialog *>(QStringLiteral("updateDownload"));
    ASSERT_NE(progress, nullptr);
    QPushButton *cancel = nullptr;
    for (QPushButton *button : progress->findChildren<QPushButton *>())
        if (button->text() == QLatin1String("Cancel"))
            cancel = button;
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    QTest::qWait(100);
    EXPECT_EQ(asked, QStringList{QStringLiteral("updatePrompt")});
    EXPECT_TRUE(QDir(path(QStringLiteral("downloads"))).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(updates->downloader()->filePath().isEmpty());

    // Install Now with unsaved work the user keeps: the window stays and nothing is started.
    const QString wave = makeWave(QStringLiteral("work.wav"));
    ASSERT_TRUE(window->openFiles({wave}));
    // Inverting the wave leaves an unsaved change, which makes closing the window ask its
    // question.
    ASSERT_TRUE(window->session()->waveEditor()->invert(window->session()->activeWaveItem()).ok);
    answers[QStringLiteral("updateInstall")] = 0;
    answers[QStringLiteral("unsavedChanges")] = 2; // Cancel
    asked.clear();
    updates->showUpdateAvailable(info);
    ASSERT_TRUE(waitAsked("unsavedChanges"));
    EXPECT_FALSE(window->isClosing());
    EXPECT_TRUE(launches.isEmpty());
}

TEST_F(ShellUpdate, ReleaseNotesAreShownAsPlainText)
{
    // Without the hook a real message box opens, whose labels can be inspected.
    window->messageHook = nullptr;
    QString shownNotes;
    Qt::TextFormat format = Qt::AutoText;
    // Queued before the offer is shown, because the modal box blocks that call; the timer fires
    // inside the box's own event loop and ends it through Later.
    QTimer::singleShot(0, window.get(), [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->objectName(), QStringLiteral("updatePrompt"));
        // Qt's own object name for the informative text. If it is not found, the notes stay empty
        // and the checks after the call fail.
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
            shownNotes = label->text();
            format = label->textFormat();
        }
        for (QAbstractButton *button : box->buttons())
            if (button->text() == QLatin1String("Later"))
                button->click();
    });
    updates->showUpdateAvailable(info);
    // The tags arrive unaltered and the plain format displays them as typed, with no bold text or
    // working link.
    EXPECT_EQ(shownNotes, info.notes);
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(window->findChild<QProgressDialog *>(QStringLiteral("updateDownload")), nullptr);
}

} // namespace cv::test
