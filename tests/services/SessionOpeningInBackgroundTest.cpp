// A session whose media sit on a slow disk, opened in the background: the open() calls of the
// program are held by the preloaded file-call hooks, as a network folder that takes seconds
// to answer holds them.

#include "services/Session.h"

#include "core/DetachedThreads.h"
#include "model/SessionFile.h"
#include "services/SessionItem.h"
#include "support/FileHooksRun.h"

#include "SessionFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace cv;
using namespace cv::services;
using cv::test::SessionFixture;

namespace {

constexpr int kDeadlineMs = 20000;

// The session file naming the media (each stated 480 frames long, which the media are not).
QString writeSession(const QString &path, const QStringList &media)
{
    model::SessionSettings settings;
    model::SessionData data = model::newSessionData(settings, 1);
    core::Id id = 100;
    for (const QString &file : media) {
        model::MediaRef ref;
        ref.id = id++;
        ref.path = file;
        ref.frames = 480;
        ref.channels = 2;
        ref.sampleRate = 48000;
        data.media.append(ref);
    }
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(model::sessionToJson(data, QString(), 200));
    return path;
}

// A medium made under another name and moved to its own: the hooks hold the opens of that
// name, the writing's too.
QString medium(const SessionFixture &f, const QString &name, int64_t frames, int seed)
{
    const QString made = f.wav(name + QStringLiteral(".part"), 2, 48000, frames, seed);
    const QString path = f.file(name);
    EXPECT_TRUE(QFile::rename(made, path));
    return path;
}

bool exists(const QString &folder, const QString &name)
{
    return QFileInfo::exists(QDir(folder).filePath(name));
}

bool make(const QString &folder, const QString &name)
{
    QFile file(QDir(folder).filePath(name));
    return file.open(QIODevice::WriteOnly);
}

} // namespace

// The first open of each medium waits in a gate; every open after it is marked. The main
// thread turns its events while the media are held (a timer of its own goes on firing), each
// medium is opened once, none on the main thread, and the session opens with the media as
// they are. A second session, cancelled while its medium is held, ends at once with nothing
// open, its open still held.
TEST(SessionOpeningInBackground, TheMediaOpenOnceOffTheMainThreadAndACancelLeavesNothingOpen)
{
    const QString marks = cv::test::fileHooksFolder();
    if (marks.isEmpty()) {
        if (cv::test::fileHooksLibrary().isEmpty())
            GTEST_SKIP() << "the file-call hooks library was not built";
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const auto mark = [&](const QString &name) { return folder.filePath(name); };
        QStringList rules;
        for (const QString &medium : {QStringLiteral("a"), QStringLiteral("b")}) {
            const QString file = QStringLiteral("held-%1.wav").arg(medium);
            rules << QStringLiteral("open|before|any|%1|mark=%2,gate=%3").arg(file, mark(medium + ".held"), mark("go"))
                  << QStringLiteral("open|after|any|%1|mark=%2").arg(file, mark(medium + ".1"))
                  << QStringLiteral("open|after|any|%1|mark=%2").arg(file, mark(medium + ".2"));
        }
        rules << QStringLiteral("open|before|any|held-c.wav|mark=%1,gate=%2").arg(mark("c.held"), mark("go-c"))
              << QStringLiteral("open|before|main|held-*.wav|mark=%1").arg(mark("on-main"));
        EXPECT_EQ(cv::test::runCaseUnderFileHooks(rules.join(QLatin1Char(';')), folder.path(), 120000), 0)
            << "the case under the hooks failed or did not end";
        return;
    }

    SessionFixture f;
    Session &s = *f.session;
    const QString a = medium(f, QStringLiteral("held-a.wav"), 4800, 1);
    const QString b = medium(f, QStringLiteral("held-b.wav"), 9600, 2);
    const QString mix = writeSession(f.file(QStringLiteral("Mix.cvaudio")), {a, b});
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(5);

    const int id = s.openInBackground(mix);
    ASSERT_NE(id, 0) << s.lastResult().message.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return exists(marks, "a.held"); }, kDeadlineMs)) << "the medium was never opened";
    const int seen = ticks;
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= seen + 3; }, kDeadlineMs))
        << "the main thread turned no events while the medium was held";
    EXPECT_TRUE(s.isRunning(id));
    EXPECT_TRUE(s.items().isEmpty()) << "the session opened before its media were read";
    ASSERT_TRUE(make(marks, "go"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.isRunning(id); }, kDeadlineMs)) << "the opening never ended";
    const OpResult opened = s.resultOf(id);
    EXPECT_TRUE(opened.ok) << opened.message.toStdString();
    auto *item = qobject_cast<SessionItem *>(s.openedBy(id));
    ASSERT_TRUE(item);
    EXPECT_EQ(s.activeItem(), item);
    EXPECT_EQ(item->filePath(), mix);
    const std::shared_ptr<const model::SessionData> data = item->session()->data();
    ASSERT_EQ(data->media.size(), 2);
    EXPECT_EQ(data->media[0].frames, 4800) << "the medium was not read";
    EXPECT_EQ(data->media[1].frames, 9600) << "the medium was not read";
    for (const char *medium : {"a", "b"}) {
        SCOPED_TRACE(medium);
        EXPECT_TRUE(exists(marks, QStringLiteral("%1.1").arg(QLatin1String(medium))));
        EXPECT_FALSE(exists(marks, QStringLiteral("%1.2").arg(QLatin1String(medium)))) << "opened twice";
    }
    EXPECT_FALSE(exists(marks, "on-main")) << "a medium was opened on the main thread";

    const QString c = medium(f, QStringLiteral("held-c.wav"), 4800, 3);
    const QString cancelled = writeSession(f.file(QStringLiteral("Cancelled.cvaudio")), {c});
    const int second = s.openInBackground(cancelled);
    ASSERT_NE(second, 0) << s.lastResult().message.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return exists(marks, "c.held"); }, kDeadlineMs)) << "the medium was never opened";
    s.cancelOperation(second);
    // The held open goes on for up to a minute: the end comes before it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !s.isRunning(second); }, kDeadlineMs))
        << "the cancel waited for the open";
    EXPECT_FALSE(s.resultOf(second).ok);
    EXPECT_TRUE(s.resultOf(second).message.isEmpty()) << s.resultOf(second).message.toStdString();
    EXPECT_EQ(s.openedBy(second), nullptr);
    EXPECT_EQ(s.items().size(), 1);
    EXPECT_EQ(s.itemForPath(cancelled), nullptr);
    EXPECT_EQ(s.activeItem(), item);
    // The held thread returns and drops what it read.
    ASSERT_TRUE(make(marks, "go-c"));
    EXPECT_TRUE(QTest::qWaitFor([] { return cv::core::detachedThreads::running() == 0; }, kDeadlineMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(s.items().size(), 1);
}
