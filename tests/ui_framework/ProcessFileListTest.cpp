/*
 * Checks a file list widget: which paths it takes in and in what order, when it signals a change,
 * what it refuses while busy and which cells a result may fill. The tests create real files in a
 * temporary folder, because a path with no file behind it adds nothing. They then drive the list
 * by direct calls, key presses or drop events. A signal spy built together with the list counts
 * its change signals, so a step can be checked both by the rows it leaves and by the signals it
 * sent.
 */
#include "QtPrinters.h"

#include "ui/panels/framework/ProcessFileList.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

using cv::ui::panels::ProcessFileList;

namespace {

// A folder of empty files: the list goes by the files' names only.
struct Folder {
    QTemporaryDir dir;

    QString make(const QString &relative)
    {
        const QString path = dir.filePath(relative);
        // Opening a file for writing creates the file but not the folders above it, so a path such
        // as in/sub/c.mp3 needs them made first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }
};

struct ListFixture {
    ProcessFileList list{{QStringLiteral("File"), QStringLiteral("Peak"), QStringLiteral("Loudness"), QStringLiteral("Result")}};
    // Declared after the list because members are built in order and the spy connects to a list
    // that must already exist.
    QSignalSpy changed{&list, &ProcessFileList::filesChanged};

    // Drags the URLs onto the list and drops them, as the window system delivers a drop.
    bool drop(const QList<QUrl> &urls)
    {
        QMimeData data;
        data.setUrls(urls);
        const QPoint at(20, 20);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &enter);
        // A refused enter event ends the drag, so no drop is sent and the caller sees false.
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &dropped);
        return dropped.isAccepted();
    }
    QStringList names() const
    {
        QStringList shown;
        for (int row = 0; row < list.topLevelItemCount(); ++row)
            shown.append(list.topLevelItem(row)->text(0));
        return shown;
    }
};

} // namespace

// The search goes down into sub and leaves notes.txt out. b.wav is made before A.flac, so the
// expected order cannot come from the order of creation. Three files from one drop give one
// signal, not three.
TEST(ProcessFileList, ADroppedFolderAddsItsAudioFilesInNameOrder)
{
    Folder folder;
    folder.make(QStringLiteral("in/b.wav"));
    folder.make(QStringLiteral("in/A.flac"));
    folder.make(QStringLiteral("in/notes.txt"));
    folder.make(QStringLiteral("in/sub/c.mp3"));
    ListFixture f;
    f.list.resize(400, 200);

    EXPECT_TRUE(f.drop({QUrl::fromLocalFile(folder.dir.filePath(QStringLiteral("in")))}));
    EXPECT_EQ(f.names(), (QStringList{"A.flac", "b.wav", "c.mp3"}));
    EXPECT_EQ(f.list.files(), (QStringList{folder.dir.filePath("in/A.flac"), folder.dir.filePath("in/b.wav"),
                                           folder.dir.filePath("in/sub/c.mp3")}));
    QTreeWidgetItem *first = f.list.topLevelItem(0);
    // The tooltip uses the platform's separators, while files() keeps Qt's forward slashes.
    EXPECT_EQ(first->toolTip(0), QDir::toNativeSeparators(folder.dir.filePath("in/A.flac")));
    // The flags are compared as a whole, so a row that became editable, checkable or draggable
    // would fail here.
    EXPECT_EQ(first->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    EXPECT_EQ(f.changed.size(), 1);
}

TEST(ProcessFileList, AFileIsListedOnceAndCaseMakesAnotherFile)
{
    Folder folder;
    const QString take = folder.make(QStringLiteral("take.wav"));
    // This needs a file system that tells case apart; only there are take.wav and TAKE.WAV two
    // files.
    const QString upper = folder.make(QStringLiteral("TAKE.WAV"));
    ListFixture f;

    struct Step {
        const char *name;
        QStringList paths;
        int added;
    };
    // The steps share one list and depend on their order: the second adds 0 only because the first
    // has already added the file.
    const Step steps[] = {
        {"the file", {take}, 1},
        {"the same file again", {take}, 0},
        {"written another way", {folder.dir.path() + QStringLiteral("/./take.wav")}, 0},
        {"a name differing in case is another file here", {upper}, 1},
        {"a missing file and a text file", {folder.dir.filePath("gone.wav"), folder.make("x.txt")}, 0},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        const qsizetype before = f.changed.size();
        EXPECT_EQ(f.list.addFiles(step.paths), step.added);
        EXPECT_EQ(f.changed.size(), before + (step.added > 0 ? 1 : 0));
    }
    // Files from separate calls stay in order of arrival; plain character order would put TAKE.WAV
    // first.
    EXPECT_EQ(f.list.files(), (QStringList{take, upper}));

    // A web address is taken as a drop, and adds nothing.
    EXPECT_TRUE(f.drop({QUrl(QStringLiteral("https://example.com/a.wav"))}));
    EXPECT_EQ(f.list.topLevelItemCount(), 2);
}

TEST(ProcessFileList, RemovingByKeyAndCommandAndRefusalsWhileBusy)
{
    Folder folder;
    ListFixture f;
    f.list.addFiles({folder.make("a.wav"), folder.make("b.wav"), folder.make("c.wav")});
    // Adding the three files has already signalled, so the count restarts from zero here.
    f.changed.clear();

    QTest::keyClick(&f.list, Qt::Key_Delete); // nothing selected
    EXPECT_EQ(f.changed.size(), 0);
    f.list.topLevelItem(1)->setSelected(true);
    QTest::keyClick(&f.list, Qt::Key_Delete);
    EXPECT_EQ(f.names(), (QStringList{"a.wav", "c.wav"}));
    EXPECT_EQ(f.changed.size(), 1);

    f.list.setBusy(true);
    EXPECT_FALSE(f.list.acceptDrops());
    // With no row selected, Delete would do nothing anyway, so a selection is needed to show that
    // the busy state is what refuses it.
    f.list.topLevelItem(0)->setSelected(true);
    QTest::keyClick(&f.list, Qt::Key_Delete);
    f.list.removeSelected();
    f.list.clearFiles();
    EXPECT_EQ(f.list.addFiles({folder.make("d.wav")}), 0);
    // d.wav exists since the line before, so a missing file cannot be the reason for the refusal.
    EXPECT_FALSE(f.drop({QUrl::fromLocalFile(folder.dir.filePath("d.wav"))}));
    EXPECT_EQ(f.names(), (QStringList{"a.wav", "c.wav"}));
    EXPECT_EQ(f.changed.size(), 1);

    f.list.setBusy(false);
    // The row selected while busy is still selected, so this removes a.wav.
    f.list.removeSelected();
    EXPECT_EQ(f.names(), QStringList{"c.wav"});
    f.list.clearFiles();
    f.list.clearFiles(); // an empty list: no signal
    // One signal for b.wav, one for a.wav and one for the first clearFiles() make three.
    EXPECT_EQ(f.changed.size(), 3);
}

TEST(ProcessFileList, ResultsGoIntoTheResultColumnsOnly)
{
    Folder folder;
    ListFixture f;
    f.list.addFiles({folder.make("a.wav"), folder.make("b.wav")});
    f.list.setResult(0, 1, QStringLiteral("-0.3 dB"));
    f.list.setResult(1, 3, QStringLiteral("Failed"), QStringLiteral("The file could not be read."));
    // Column 0 holds the file name, and with two rows and four columns row 5 and column 4 do not
    // exist. These three calls must change nothing.
    f.list.setResult(0, 0, QStringLiteral("renamed"));
    f.list.setResult(5, 1, QStringLiteral("nowhere"));
    f.list.setResult(0, 4, QStringLiteral("nowhere"));
    QTreeWidgetItem *a = f.list.topLevelItem(0);
    QTreeWidgetItem *b = f.list.topLevelItem(1);
    EXPECT_EQ(a->text(0), QStringLiteral("a.wav"));
    EXPECT_EQ(a->text(1), QStringLiteral("-0.3 dB"));
    // Without a detail text the tooltip repeats the cell's text; with one, as in row 1, it shows
    // the detail.
    EXPECT_EQ(a->toolTip(1), QStringLiteral("-0.3 dB"));
    EXPECT_EQ(b->text(3), QStringLiteral("Failed"));
    EXPECT_EQ(b->toolTip(3), QStringLiteral("The file could not be read."));

    // The item pointers taken above are used again below, so clearing the results must empty the
    // cells without rebuilding the rows.
    f.list.clearResults();
    EXPECT_TRUE(a->text(1).isEmpty());
    EXPECT_TRUE(b->toolTip(3).isEmpty());
    EXPECT_EQ(b->text(0), QStringLiteral("b.wav"));
    EXPECT_EQ(f.list.files().size(), 2);
}
