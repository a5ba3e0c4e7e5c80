// Files that come from outside the open items: Open Append, Import, drops, a second start's
// command line, and the update notices.
#include "ShellFixture.h"

#include "services/Clipboards.h"
#include "services/WaveEditor.h"
#include "services/WaveItem.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPushButton>

namespace cv::test {

TEST_F(ShellTest, OpenAppendJoinsFilesDirectlyOrConvertingThroughTheClipboard)
{
    const QString base = makeWave(QStringLiteral("base.wav"), 0.5, 48000, 2);
    const QString same = makeWave(QStringLiteral("same.wav"), 0.25, 48000, 2);
    const QString other = makeWave(QStringLiteral("other.wav"), 0.5, 44100, 1);
    const QString empty = makeWave(QStringLiteral("empty.wav"), 0.0, 48000, 2);
    makeWindow();
    ASSERT_TRUE(window->openFiles({base}));
    auto *target = window->session()->activeWaveItem();

    ASSERT_TRUE(window->openAppend({same}));
    EXPECT_EQ(target->document()->length(), 36000);
    EXPECT_EQ(target->document()->undoText(), QStringLiteral("Open Append"));
    EXPECT_EQ(window->session()->items().size(), 1); // the appended file is closed again

    // 0.5 s at 44.1 kHz mono becomes 0.5 s at 48 kHz stereo; the clipboard keeps its content.
    services::Clipboards *clipboards = window->session()->clipboards();
    target->selection()->setRange({0, 480});
    ASSERT_TRUE(window->session()->waveEditor()->copy(target).ok);
    ASSERT_TRUE(window->openAppend({other}));
    EXPECT_EQ(target->document()->length(), 60000);
    EXPECT_EQ(clipboards->fragment().channels.first().length(), 480);
    EXPECT_EQ(window->session()->activeWaveItem(), target);

    EXPECT_FALSE(window->openAppend({empty}));
    EXPECT_EQ(target->document()->length(), 60000);

    // Import keeps the item the user works on active.
    ASSERT_TRUE(window->importFiles({same}));
    EXPECT_EQ(window->session()->items().size(), 2);
    EXPECT_EQ(window->session()->activeWaveItem(), target);
}

TEST_F(ShellTest, DroppedAndForwardedPathsOpenTheirFilesOnly)
{
    const QString a = makeWave(QStringLiteral("a.wav"));
    const QString b = makeWave(QStringLiteral("b.wav"));
    const QString c = makeWave(QStringLiteral("c.wav"));
    makeWindow();
    window->show();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path(QString())), QUrl::fromLocalFile(a), QUrl::fromLocalFile(b),
                  QUrl(QStringLiteral("https://example.com/x.wav"))});
    EXPECT_EQ(ui::MainWindow::localFiles(&data).size(), 3);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_TRUE(window->session()->items().isEmpty()); // opened after the drop has returned
    QCoreApplication::processEvents();
    EXPECT_EQ(window->session()->items().size(), 2);

    window->onInstanceMessage({QStringLiteral("CorvaneWavelark"), QStringLiteral("--flag"), path(QString()), c});
    EXPECT_EQ(window->session()->items().size(), 3);
    EXPECT_EQ(window->session()->activeItem()->filePath(), c);
}

TEST_F(ShellTest, UpdateNoticesShowTheIndicatorOrAnswerTheUser)
{
    makeWindow();
    auto *indicator = window->findChild<QPushButton *>(QStringLiteral("updateIndicator"));
    EXPECT_TRUE(indicator->isHidden());
    update::UpdateInfo info;
    info.version = QStringLiteral("1.1.0");
    window->onUpdateAvailable(info);
    EXPECT_FALSE(indicator->isHidden());
    EXPECT_EQ(indicator->text(), QStringLiteral("Update available: 1.1.0"));
    EXPECT_TRUE(asked.isEmpty());
    answers[QStringLiteral("updateAvailable")] = 1;
    indicator->click();
    EXPECT_EQ(asked, QStringList{QStringLiteral("updateAvailable")});

    // A background check that fails says nothing; the user's own check is answered.
    window->onUpdateCheckFailed(QStringLiteral("offline"));
    window->onUpToDate();
    EXPECT_EQ(asked.size(), 1);
    answers[QStringLiteral("updateCheckFailed")] = 0;
    window->checkForUpdates();
    QCoreApplication::processEvents();
    EXPECT_EQ(asked.last(), QStringLiteral("updateCheckFailed"));
}

} // namespace cv::test
