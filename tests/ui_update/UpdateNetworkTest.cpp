// The checker, the downloader and the installer against a local HTTPS server whose
// certificate only this test process trusts.
#include "support/HttpsTestServer.h"

#include "services/AppFolders.h"
#include "ui/update/UpdateChecker.h"
#include "ui/update/UpdateDownloader.h"
#include "ui/update/UpdateInstaller.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace cv::update {

namespace {

// A package of known bytes and its digest, as sha256sum would give it.
QByteArray packageBytes(int size)
{
    // The bytes may start uninitialized because the loop writes each of them.
    QByteArray bytes(size, Qt::Uninitialized);
    // The bytes depend on the index alone, so equal sizes give equal packages and digests. The
    // product is unsigned because it passes 32 bits for the largest package here, where it wraps;
    // a signed int would overflow. For i = 1 it is 7919 >> 3 = 989, stored as its low byte 0xDD.
    for (int i = 0; i < size; ++i)
        bytes[i] = char((quint32(i) * 7919u) >> 3);
    return bytes;
}

QString sha256Of(const QByteArray &bytes)
{
    // toHex writes lower case, which is also the form the downloader uses in its file names.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QByteArray feed(const QString &version, const QUrl &url, const QString &sha256)
{
    // The values go into the JSON text without escaping, so they must not contain quotes or
    // backslashes. A null sha256 leaves the key out altogether, which is how the tests make a feed
    // without a digest.
    QByteArray body = R"({"version": ")" + version.toUtf8() + R"(", "url": ")" + url.toString().toUtf8() + '"';
    if (!sha256.isNull())
        body += R"(, "sha256": ")" + sha256.toUtf8() + '"';
    return body + R"(, "notes": "Fixes."})";
}

// Each test gets its own folder and server. SetUp only composes the path of the download folder
// and does not create it; a failed assertion in SetUp keeps the test body from running.
class UpdateNetwork : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        QString error;
        ASSERT_TRUE(server.start(folder.path(), &error)) << error.toStdString();
        server.trustInThisProcess();
        downloads = QDir(folder.path()).filePath(QStringLiteral("downloads"));
    }

    // Files left in the download folder, temporary ones included.
    QStringList leftovers() const
    {
        // QDir lists nothing for a folder that does not exist, so an empty list also covers a
        // download that ended before the folder was made.
        return QDir(downloads).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    // Declared before the server so that it is destroyed after it: the server was started on this
    // folder, which must not vanish while the server still exists.
    QTemporaryDir folder;
    cv::test::HttpsTestServer server;
    QString downloads;
};

} // namespace

// Each case serves one feed, runs one check with a new checker and expects exactly one of the
// three signals, the matching state, and a lastCheck entry only if the check did not fail.
TEST_F(UpdateNetwork, CheckerAnswersEachFeedWithOneSignal)
{
    const QByteArray package = packageBytes(1000);
    const QString digest = sha256Of(package);
    const QUrl packageUrl = server.url(QStringLiteral("/p.deb"));
    struct Case {
        const char *name;
        QByteArray body;
        int status;
        const char *outcome; // "available", "upToDate" or "failed"
        QString text;        // the version, or the error text
        bool writesLastCheck;
    };
    // The program counts as version 1.0.0. A feed that is not newer needs neither address nor
    // digest, as the older one shows. For a newer one both are examined during the check, so a bad
    // offer ends as a failure and is never announced as available.
    const Case cases[] = {
        {"newer", feed("1.1.0", packageUrl, digest), 200, "available", "1.1.0", true},
        {"newer, digest in capitals", feed("1.1.0", packageUrl, digest.toUpper()), 200, "available", "1.1.0", true},
        {"same version", feed("1.0.0", packageUrl, QString()), 200, "upToDate", "1.0.0", true},
        {"older, no digest needed", feed("0.9", QUrl(), QString()), 200, "upToDate", "0.9", true},
        {"skipped version", feed("1.0.5", packageUrl, digest), 200, "upToDate", "1.0.5", true},
        {"newer without sha256", feed("1.1.0", packageUrl, QString()), 200, "failed",
         "The update feed offers version 1.1.0 without a valid SHA-256 digest.", false},
        {"newer with a short sha256", feed("1.1.0", packageUrl, digest.left(40)), 200, "failed",
         "The update feed offers version 1.1.0 without a valid SHA-256 digest.", false},
        {"newer over http", feed("1.1.0", QUrl(QStringLiteral("http://localhost/p.deb")), digest), 200, "failed",
         "Refusing an insecure (http://) update address: http://localhost/p.deb. Updates are only fetched over HTTPS.",
         false},
        {"not json", "<html>", 200, "failed", "Failed to parse update feed", false},
        {"array", R"(["1.1.0"])", 200, "failed", "Failed to parse update feed", false},
        {"empty version", R"({"version": ""})", 200, "failed", "Failed to parse update feed", false},
        {"missing", QByteArray(), 404, "failed", QString(), false},
    };
    const std::unique_ptr<QSettings> settings = services::appSettings();
    // 1.0.5 is newer than the program and its feed is complete, so this setting alone turns that
    // case into upToDate.
    settings->setValue(QStringLiteral("update/skippedVersion"), QStringLiteral("1.0.5"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removed for each case, otherwise the entry of an earlier successful check would satisfy
        // or break the expectation at the end of the loop.
        settings->remove(QStringLiteral("update/lastCheck"));
        server.setResponse(QStringLiteral("/latest.json"), {c.status, c.body, true, -1});
        UpdateChecker checker;
        checker.setFeed({QStringLiteral("Custom"), server.url(QStringLiteral("/latest.json"))});
        QSignalSpy available(&checker, &UpdateChecker::updateAvailable);
        QSignalSpy upToDate(&checker, &UpdateChecker::upToDate);
        QSignalSpy failed(&checker, &UpdateChecker::updateCheckFailed);
        checker.checkNow();
        checker.checkNow(); // while the first runs: nothing
        EXPECT_EQ(checker.state(), UpdateState::Checking);
        ASSERT_TRUE(QTest::qWaitFor([&] { return available.size() + upToDate.size() + failed.size() > 0; }, 10000));
        // Leaves time for a wrong second signal to arrive before the signals are counted.
        QTest::qWait(20);
        EXPECT_EQ(available.size() + upToDate.size() + failed.size(), 1);
        const QString outcome = QLatin1String(c.outcome);
        if (outcome == QLatin1String("available")) {
            ASSERT_EQ(available.size(), 1);
            const auto info = available.first().first().value<UpdateInfo>();
            EXPECT_EQ(info.version, c.text);
            EXPECT_EQ(info.notes, QStringLiteral("Fixes."));
            EXPECT_EQ(checker.state(), UpdateState::UpdateAvailable);
        } else if (outcome == QLatin1String("upToDate")) {
            ASSERT_EQ(upToDate.size(), 1);
            EXPECT_EQ(upToDate.first().first().toString(), c.text);
            EXPECT_EQ(checker.state(), UpdateState::Idle);
        } else {
            ASSERT_EQ(failed.size(), 1);
            // The text for the 404 comes from the network layer and may vary, so it only has to be
            // non-empty.
            if (!c.text.isEmpty())
                EXPECT_EQ(failed.first().first().toString(), c.text);
            else
                EXPECT_FALSE(failed.first().first().toString().isEmpty());
            EXPECT_EQ(checker.state(), UpdateState::Failed);
        }
        // A readable feed is not enough for the entry: the offers without a valid digest parse
        // well but fail the check, and leave lastCheck unwritten.
        EXPECT_EQ(settings->contains(QStringLiteral("update/lastCheck")), c.writesLastCheck);
    }
    // One request per check, naming the program and its version.
    ASSERT_EQ(server.requests().size(), int(std::size(cases)));
    EXPECT_EQ(server.requests().first().userAgent, QByteArray("CorvaneWavelark/1.0.0"));
    // The settings outlive this test, and a skipped 1.0.5 left in them could affect later checks.
    settings->remove(QStringLiteral("update/skippedVersion"));
}

TEST_F(UpdateNetwork, InsecureFeedsAreRefusedWithoutARequest)
{
    // The variable is needed only while the checker is constructed. It is unset right after that,
    // and the checker still has the custom feed, so the address was read in the constructor.
    qputenv("CORVANE_UPDATE_FEED", QStringLiteral(" http://localhost:%1/latest.json ").arg(server.serverPort()).toUtf8());
    UpdateChecker checker;
    qunsetenv("CORVANE_UPDATE_FEED");
    EXPECT_EQ(checker.feed().name, QStringLiteral("Custom"));
    QSignalSpy failed(&checker, &UpdateChecker::updateCheckFailed);
    QSignalSpy states(&checker, &UpdateChecker::stateChanged);
    checker.checkNow();
    // There is no wait here: the refusal is emitted inside checkNow.
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed.first().first().toString().startsWith(QStringLiteral("Refusing an insecure (http://) update address")));
    // A single change means the checker went straight to Failed without passing through Checking.
    EXPECT_EQ(states.size(), 1);
    EXPECT_EQ(checker.state(), UpdateState::Failed);
    // Gives a request sent by mistake the time to reach the server before the list is read.
    QTest::qWait(50);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(UpdateNetwork, ScheduleStartsAndStopsItsTimers)
{
    UpdateChecker checker;
    EXPECT_FALSE(checker.isScheduled());
    // This schedule waits a minute for its first check, so starting and stopping it here sends
    // nothing.
    checker.setSchedule(autoCheckSchedule(true, true));
    EXPECT_TRUE(checker.isScheduled());
    checker.setSchedule(autoCheckSchedule(true, false));
    EXPECT_FALSE(checker.isScheduled());

    // A short schedule really checks, and keeps checking.
    checker.setFeed({QStringLiteral("Custom"), server.url(QStringLiteral("/latest.json"))});
    // The same version as the program's, so each check ends in upToDate and no digest is needed.
    server.setResponse(QStringLiteral("/latest.json"), {200, R"({"version": "1.0.0"})", true, -1});
    QSignalSpy upToDate(&checker, &UpdateChecker::upToDate);
    // First check after 10 ms, then one every 50 ms. Waiting for two results is what proves the
    // repetition, since the first delay alone gives only one.
    checker.setSchedule({true, 10, 50});
    ASSERT_TRUE(QTest::qWaitFor([&] { return upToDate.size() >= 2; }, 10000));
    EXPECT_TRUE(checker.isScheduled());
}

TEST_F(UpdateNetwork, DownloadLandsUnderItsDigestAndVerifies)
{
    const QByteArray package = packageBytes(300000);
    server.setResponse(QStringLiteral("/dl/wavelark_1.1.0_amd64.deb"), {200, package, true, -1});
    UpdateInfo info;
    // The version comes from the feed and must not steer where the file lands: with these path
    // steps in it, the expected path below still lies directly in the download folder.
    info.version = QStringLiteral("../../1.1.0");
    info.url = server.url(QStringLiteral("/dl/wavelark_1.1.0_amd64.deb"));
    // Capitals, while the expected file name has the digest in lower case. Verification and the
    // installer have to accept this spelling too.
    info.sha256 = sha256Of(package).toUpper();

    UpdateDownloader downloader;
    downloader.setDownloadFolder(downloads);
    QSignalSpy progress(&downloader, &UpdateDownloader::downloadProgress);
    QSignalSpy complete(&downloader, &UpdateDownloader::downloadComplete);
    QSignalSpy failed(&downloader, &UpdateDownloader::downloadFailed);
    downloader.start(info);
    ASSERT_TRUE(complete.wait(10000));
    EXPECT_TRUE(failed.isEmpty());
    const QString expected = QDir(downloads).filePath(QStringLiteral("wavelark-update-") + sha256Of(package) + ".deb");
    EXPECT_EQ(complete.first().first().toString(), expected);
    EXPECT_EQ(downloader.filePath(), expected);
    QFile file(expected);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), package);
    // The folder must not be readable by the group or by others, nor writable by others, so that
    // other users cannot look at or swap the package.
    EXPECT_EQ(QFile::permissions(downloads) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0);
    // The package is the only file, so no temporary one remains beside it.
    EXPECT_EQ(leftovers(), QStringList{QFileInfo(expected).fileName()});
    ASSERT_FALSE(progress.isEmpty());
    // The last progress report must have both the received and the total count at the full 300000
    // bytes.
    EXPECT_EQ(progress.last().at(0).toLongLong(), package.size());
    EXPECT_EQ(progress.last().at(1).toLongLong(), package.size());
    EXPECT_TRUE(downloader.verifyDownloadedFile());

    // The installer checks the digest again and hands the package to the desktop's handler.
    UpdateInstaller installer;
    QString program;
    QStringList arguments;
    // Replaces the real start of a program, so the test opens nothing on the desktop and can
    // inspect the command.
    installer.launcher = [&](const QString &p, const QStringList &a) {
        program = p;
        arguments = a;
        return true;
    };
    QSignalSpy launched(&installer, &UpdateInstaller::installerLaunched);
    EXPECT_TRUE(installer.launch(expected, info.sha256, true));
    EXPECT_EQ(program, QStringLiteral("xdg-open"));
    EXPECT_EQ(arguments, QStringList{expected});
    EXPECT_EQ(launched.size(), 1);

    // cancel takes the package away again.
    downloader.cancel();
    EXPECT_FALSE(QFileInfo::exists(expected));
    EXPECT_TRUE(downloader.filePath().isEmpty());
}

TEST_F(UpdateNetwork, NothingUnverifiedIsEverLaunched)
{
    const QByteArray package = packageBytes(5000);
    server.setResponse(QStringLiteral("/p.deb"), {200, package, true, -1});
    // One digit is exchanged for another, so the digest keeps a valid form and only the comparison
    // with the file can reject it.
    QString wrong = sha256Of(package);
    wrong[10] = wrong[10] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    UpdateInfo info;
    info.version = QStringLiteral("1.1.0");
    info.url = server.url(QStringLiteral("/p.deb"));
    info.sha256 = wrong;
    UpdateDownloader downloader;
    downloader.setDownloadFolder(downloads);
    QSignalSpy complete(&downloader, &UpdateDownloader::downloadComplete);
    downloader.start(info);
    // downloadComplete says only that the bytes have arrived. It is emitted although the digest is
    // wrong, so a caller has to verify before using the file.
    ASSERT_TRUE(complete.wait(10000));
    const QString path = downloader.filePath();
    EXPECT_FALSE(downloader.verifyDownloadedFile());

    int launches = 0;
    UpdateInstaller installer;
    // This launcher would report success, so a refusal can only come from the installer's own
    // checks, and the counter shows whether it was reached.
    installer.launcher = [&](const QString &, const QStringList &) { return ++launches > 0; };
    QSignalSpy refused(&installer, &UpdateInstaller::launchFailed);
    struct Case {
        QString path;
        QString sha256;
        QString reason;
    };
    // The first case passes the very digest the download was asked for, so matching the feed's
    // record is not enough; the file's bytes are hashed. The last two have a well-formed digest
    // but no regular file: a folder counts as a missing package.
    const Case cases[] = {
        {path, wrong,
         "Update package hash mismatch — refusing to install (file may be corrupted or tampered). Re-download and retry."},
        {path, QString(), "The update has no valid SHA-256 digest — refusing to install an unverified package."},
        {path, QStringLiteral("not a digest"),
         "The update has no valid SHA-256 digest — refusing to install an unverified package."},
        {path + QStringLiteral(".gone"), sha256Of(package), "Update package does not exist: " + path + ".gone"},
        {downloads, sha256Of(package), "Update package does not exist: " + downloads},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        refused.clear();
        EXPECT_FALSE(installer.launch(c.path, c.sha256, false));
        ASSERT_EQ(refused.size(), 1);
        EXPECT_EQ(refused.first().first().toString(), c.reason);
    }
    EXPECT_EQ(launches, 0);
    EXPECT_TRUE(QFileInfo::exists(path)); // the installer never removes the package

    // A launcher that cannot start the program is reported with the program's name.
    installer.launcher = [](const QString &, const QStringList &) { return false; };
    refused.clear();
    EXPECT_FALSE(installer.launch(path, sha256Of(package), false));
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused.first().first().toString(),
              QStringLiteral("Failed to launch xdg-open. Verify it is on PATH and you have permission to invoke it."));

    // A download without a digest is never started at all.
    info.sha256.clear();
    // This downloader still holds the first package. start removes that before it refuses the new
    // record, and it refuses at once, without a wait.
    QSignalSpy failed(&downloader, &UpdateDownloader::downloadFailed);
    downloader.start(info);
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.first().first().toString(), QStringLiteral("The update has no valid SHA-256 digest; it is not downloaded."));
    EXPECT_FALSE(QFileInfo::exists(path)); // start dropped the earlier package
}

TEST_F(UpdateNetwork, DownloadFailuresLeaveNoFile)
{
    const QByteArray package = packageBytes(200000);
    server.setResponse(QStringLiteral("/p.deb"), {200, package, true, -1});
    // This response does not complete, so only the transfer timeout or a cancel ends the download.
    server.setResponse(QStringLiteral("/stall.deb"), {200, package, true, 1000});
    UpdateInfo info;
    info.version = QStringLiteral("1.1.0");
    info.sha256 = sha256Of(package);
    struct Case {
        const char *name;
        QUrl url;
        QString error; // empty: the network layer's own text
    };
    const Case cases[] = {
        {"insecure", QUrl(QStringLiteral("http://localhost/p.deb")),
         "Refusing an insecure (http://) update address: http://localhost/p.deb. Updates are only fetched over HTTPS."},
        {"not found", server.url(QStringLiteral("/missing.deb")), QString()},
        {"stalled", server.url(QStringLiteral("/stall.deb")), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UpdateDownloader downloader;
        downloader.setDownloadFolder(downloads);
        // Short enough to end the stalled case after 400 ms instead of using up the 10 seconds
        // allowed below.
        downloader.setTransferTimeout(400);
        QSignalSpy complete(&downloader, &UpdateDownloader::downloadComplete);
        QSignalSpy failed(&downloader, &UpdateDownloader::downloadFailed);
        info.url = c.url;
        downloader.start(info);
        // The insecure address fails inside start, before any wait. The count is looked at first
        // because wait only notices signals emitted after it begins and would time out on that
        // case.
        ASSERT_TRUE(failed.size() == 1 || failed.wait(10000));
        // Time for a second failure or a late completion to show up before both are counted.
        QTest::qWait(20);
        EXPECT_EQ(failed.size(), 1);
        EXPECT_TRUE(complete.isEmpty());
        if (!c.error.isEmpty()) {
            EXPECT_EQ(failed.first().first().toString(), c.error);
        }
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(downloader.filePath().isEmpty());
    }

    // Cancelled in the middle: no file and no further signal.
    UpdateDownloader downloader;
    downloader.setDownloadFolder(downloads);
    QSignalSpy complete(&downloader, &UpdateDownloader::downloadComplete);
    QSignalSpy failed(&downloader, &UpdateDownloader::downloadFailed);
    info.url = server.url(QStringLiteral("/stall.deb"));
    // The stalled case above has already asked for this address, so the number of requests is
    // remembered and the wait below looks for a new one.
    const qsizetype asked = server.requests().size();
    downloader.start(info);
    // cancel must hit a running transfer, so it waits until the server has received the request.
    // The response never completes by itself, so the download cannot finish first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() > asked; }, 10000));
    downloader.cancel();
    // Aborting a network reply can itself raise signals, so late ones get time to arrive. A cancel
    // is not a failure and must stay silent.
    QTest::qWait(200);
    EXPECT_TRUE(complete.isEmpty());
    EXPECT_TRUE(failed.isEmpty());
    EXPECT_TRUE(leftovers().isEmpty());
}

// A disk that takes fewer bytes than the package has: the file-size limit of this process
// makes every write past it fail, as a full disk would.
TEST_F(UpdateNetwork, AShortWriteIsReportedAndRemovesTheFile)
{
    // 1 << 20 is 1048576 bytes, sixteen times the limit of 65536 set below, so the write has to
    // fail partway.
    const QByteArray package = packageBytes(1 << 20);
    server.setResponse(QStringLiteral("/big.deb"), {200, package, false, -1});
    UpdateInfo info;
    info.version = QStringLiteral("1.1.0");
    info.url = server.url(QStringLiteral("/big.deb"));
    info.sha256 = sha256Of(package);
    UpdateDownloader downloader;
    downloader.setDownloadFolder(downloads);
    QSignalSpy failed(&downloader, &UpdateDownloader::downloadFailed);
    QSignalSpy complete(&downloader, &UpdateDownloader::downloadComplete);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write return an error, which is what the downloader has to handle.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    downloader.start(info);
    // The result is kept and asserted only after the limit and the signal handler are restored. An
    // ASSERT here would leave the test at once, and every later test in the process would run
    // under the small limit.
    const bool reported = failed.wait(10000);
    // The limit goes back first, while the signal is still ignored, so no write in between can end
    // the process.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    ASSERT_TRUE(reported);
    EXPECT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.first().first().toString(), QStringLiteral("Failed to write update file"));
    EXPECT_TRUE(complete.isEmpty());
    // The part already written must be removed as well, so a truncated package never stays in the
    // folder.
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(' ')).toStdString();
}

} // namespace cv::update
