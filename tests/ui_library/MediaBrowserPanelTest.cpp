// The Media Browser over a folder of sox-made files: the listing with the formats the probe
// found, an unreadable file marked, previews heard on the fake device at the browser's
// volume, opening, the drag payload, and the folder kept in settings.ini.

#include "LibraryRig.h"

#include "services/MediaBrowserService.h"
#include "services/Preferences.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/Theme.h"
#include "ui/panels/library/FilesPanelTree.h"
#include "ui/panels/library/MediaBrowserPanel.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QSlider>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <cmath>

using namespace cv;
using cv::test::LibraryRig;
using cv::ui::panels::MediaBrowserPanel;

namespace {

#define NEED_SOX()                                                                                                     \
    if (!test::haveSox())                                                                                              \
    GTEST_SKIP() << "sox is not installed"

const QString damagedMessage = QStringLiteral("The format chunk of damaged.wav is damaged.");

struct BrowserRig : LibraryRig {
    mutable MediaBrowserPanel panel{nullptr}; // asking a panel for its widget may build it
    test::HookGuard hooks;
    QString folder;

    BrowserRig()
    {
        panel.attach(services);
        folder = QDir::cleanPath(path(QStringLiteral("library")));
        QDir().mkpath(folder + QStringLiteral("/loops"));
    }

    services::MediaBrowserService &browser() const { return *session->mediaBrowser(); }
    ui::panels::FilesPanelTree *list() const { return panel.fileList(); }
    QTreeWidgetItem *row(const QString &name) const { return test::findRow(list(), name); }
    template<typename T>
    T *widget(const char *name) const
    {
        T *found = panel.contentWidget()->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString file(const QString &name) const { return folder + QLatin1Char('/') + name; }

    // A sox-made tone, and a copy of it cut off inside its header.
    void makeFiles()
    {
        test::synth(file(QStringLiteral("tone.wav")), 48000, 2, 1.0);
        test::synth(file(QStringLiteral("low.flac")), 44100, 1, 0.5, "sine", 24);
        QFile::copy(file(QStringLiteral("tone.wav")), file(QStringLiteral("damaged.wav")));
        QFile damaged(file(QStringLiteral("damaged.wav")));
        ASSERT_TRUE(damaged.open(QIODevice::ReadWrite));
        ASSERT_TRUE(damaged.resize(30));
        test::writeBytes(file(QStringLiteral("notes.txt")), "not audio");
    }
    // Types the folder into the path field, as a user does.
    void typeFolder(const QString &text) const
    {
        auto *field = widget<QLineEdit>("browserPath");
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }
    bool probed() const
    {
        return waitUntil([this] {
            if (browser().isProbing())
                return false;
            for (const auto &entry : browser().entries())
                if (!entry.isFolder && !entry.probed)
                    return false;
            return true;
        });
    }
    QStringList texts(const QString &name) const
    {
        QTreeWidgetItem *r = row(name);
        QStringList out;
        for (int column = 1; r && column < 5; ++column)
            out.append(r->text(column));
        return out;
    }
};

} // namespace

TEST(MediaBrowserPanel, ListsAFolderWithTheFormatsTheProbeFound)
{
    NEED_SOX();
    BrowserRig rig;
    EXPECT_EQ(rig.widget<QLabel>("browserHint")->text(), QStringLiteral("Choose a folder to see its audio files."));
    EXPECT_TRUE(rig.list()->isHidden());
    EXPECT_FALSE(rig.widget<QToolButton>("browserUp")->isEnabled());
    rig.makeFiles();

    rig.typeFolder(QDir::toNativeSeparators(rig.folder));
    ASSERT_TRUE(rig.probed());
    QStringList names;
    for (int i = 0; i < rig.list()->topLevelItemCount(); ++i)
        names.append(rig.list()->topLevelItem(i)->text(0));
    EXPECT_EQ(names, (QStringList{QStringLiteral("loops"), QStringLiteral("damaged.wav"), QStringLiteral("low.flac"),
                                  QStringLiteral("tone.wav")}));
    EXPECT_TRUE(rig.widget<QLabel>("browserHint")->isHidden());
    EXPECT_EQ(rig.widget<QLineEdit>("browserPath")->text(), QDir::toNativeSeparators(rig.folder));

    // sox made 1 s of 48 kHz stereo 16-bit WAV and 0.5 s of 44.1 kHz mono 24-bit FLAC.
    EXPECT_EQ(rig.texts(QStringLiteral("tone.wav")), (QStringList{QStringLiteral("0:01.000"), QStringLiteral("48000 Hz"),
                                                                 QStringLiteral("Stereo"), QStringLiteral("16-bit WAV")}));
    const QStringList low = rig.texts(QStringLiteral("low.flac"));
    EXPECT_EQ(low.mid(0, 3), (QStringList{QStringLiteral("0:00.500"), QStringLiteral("44100 Hz"), QStringLiteral("Mono")}));
    EXPECT_TRUE(low.value(3).startsWith(QStringLiteral("24-bit ")) && low.value(3).contains(QStringLiteral("FLAC")))
        << low.value(3).toStdString();
    EXPECT_TRUE(rig.texts(QStringLiteral("loops")).join(QString()).isEmpty());
    // Durations follow the time format, but files have no tempo: bars and beats would be a
    // guess, so they stay in time.
    rig.state.setProperty("cv.timeFormat", 1);
    EXPECT_EQ(rig.texts(QStringLiteral("tone.wav")).value(0), QStringLiteral("48000"));
    rig.state.setProperty("cv.timeFormat", 6);
    EXPECT_EQ(rig.texts(QStringLiteral("tone.wav")).value(0), QStringLiteral("0:01.000"));
    rig.state.setProperty("cv.timeFormat", 0);

    // The unreadable file says so in the warning colour, and stays openable and draggable.
    QTreeWidgetItem *damaged = rig.row(QStringLiteral("damaged.wav"));
    EXPECT_EQ(damaged->text(4), QStringLiteral("Not readable"));
    EXPECT_EQ(damaged->toolTip(4), damagedMessage);
    for (const bool light : {true, false}) {
        ui::Theme::apply(nullptr, light);
        EXPECT_EQ(rig.row(QStringLiteral("damaged.wav"))->foreground(4).color(),
                  ui::Theme::colorFor(ui::Theme::warning, light));
    }
    damaged = rig.row(QStringLiteral("damaged.wav"));
    EXPECT_TRUE(damaged->flags() & Qt::ItemIsDragEnabled);
    EXPECT_FALSE(rig.row(QStringLiteral("loops"))->flags() & Qt::ItemIsDragEnabled);

    // A drag of two files and a folder carries the two files.
    for (const char *name : {"loops", "low.flac", "tone.wav"})
        rig.row(QString::fromLatin1(name))->setSelected(true);
    std::unique_ptr<QMimeData> mime(rig.list()->model()->mimeData({rig.list()->model()->index(1, 0)}));
    ASSERT_NE(mime, nullptr);
    const QJsonArray items = QJsonDocument::fromJson(mime->data(QStringLiteral("application/x-cvau-items")))
                                 .object()
                                 .value(QStringLiteral("items"))
                                 .toArray();
    ASSERT_EQ(items.size(), 2);
    for (const QJsonValue &item : items) {
        EXPECT_EQ(item.toObject().value(QStringLiteral("kind")).toString(), QStringLiteral("file"));
        EXPECT_EQ(item.toObject().value(QStringLiteral("mediaId")).toInteger(), 0);
    }
    EXPECT_EQ(mime->urls(), (QList<QUrl>{QUrl::fromLocalFile(rig.file(QStringLiteral("low.flac"))),
                                         QUrl::fromLocalFile(rig.file(QStringLiteral("tone.wav")))}));
    rig.list()->clearSelection();
    EXPECT_EQ(rig.list()->model()->mimeData({rig.list()->model()->index(0, 0)}), nullptr);

    // The folder is kept in settings.ini; a new run over the same settings lists it again.
    EXPECT_EQ(rig.storedSetting(QStringLiteral("panels/mediaBrowser/folder")).toString(), rig.folder);
    {
        services::Session again;
        ui::panels::EditorServices services = rig.services;
        services.session = &again;
        MediaBrowserPanel panel(nullptr);
        panel.attach(services);
        // The panel goes back to it once it is built: a browser out of view scans nothing.
        EXPECT_EQ(panel.fileList()->topLevelItemCount(), 4);
        EXPECT_EQ(again.mediaBrowser()->folder(), rig.folder);
    }

    // A folder that is not there is refused by name; the field keeps the path as typed, all of
    // it selected to be mended, through a refresh of the list too, while the list still shows
    // the folder it showed.
    rig.typeFolder(rig.path(QStringLiteral("nowhere")));
    EXPECT_EQ(rig.messages,
              QStringList{QStringLiteral("The folder \"%1\" does not exist.").arg(rig.path(QStringLiteral("nowhere")))});
    auto *field = rig.widget<QLineEdit>("browserPath");
    EXPECT_EQ(field->text(), rig.path(QStringLiteral("nowhere")));
    EXPECT_EQ(field->selectedText(), field->text());
    EXPECT_EQ(rig.browser().folder(), rig.folder);
    EXPECT_EQ(rig.list()->topLevelItemCount(), 4);
    ASSERT_TRUE(rig.session->open(rig.file(QStringLiteral("tone.wav"))).ok); // a new active item refreshes the list
    EXPECT_EQ(field->text(), rig.path(QStringLiteral("nowhere")));

    // Return on a folder goes in: an empty folder says so.
    rig.list()->setCurrentItem(rig.row(QStringLiteral("loops")));
    QTest::keyClick(rig.list(), Qt::Key_Return);
    EXPECT_EQ(rig.browser().folder(), rig.folder + QStringLiteral("/loops"));
    EXPECT_EQ(rig.widget<QLabel>("browserHint")->text(), QStringLiteral("This folder has no audio files."));
    EXPECT_FALSE(rig.widget<QLabel>("browserHint")->isHidden());
    EXPECT_TRUE(rig.list()->isHidden());
    // Up goes back to the parent.
    QTest::mouseClick(rig.widget<QToolButton>("browserUp"), Qt::LeftButton);
    EXPECT_EQ(rig.browser().folder(), rig.folder);

    // Letter case names another folder here: "Loops" beside "loops" is listed, while the
    // listed folder typed again, untidily, is not listed anew and the field shows it tidy.
    ASSERT_TRUE(QDir().mkpath(rig.folder + QStringLiteral("/Loops")));
    QSignalSpy listed(&rig.browser(), &services::MediaBrowserService::folderChanged);
    rig.typeFolder(rig.folder + QStringLiteral("/loops/../"));
    EXPECT_EQ(listed.count(), 0);
    EXPECT_EQ(rig.widget<QLineEdit>("browserPath")->text(), QDir::toNativeSeparators(rig.folder));
    rig.typeFolder(rig.folder + QStringLiteral("/Loops"));
    EXPECT_EQ(listed.count(), 1);
    EXPECT_EQ(rig.browser().folder(), rig.folder + QStringLiteral("/Loops"));
}

TEST(MediaBrowserPanel, PreviewsOnTheFakeDeviceAndOpensWithADoubleClick)
{
    NEED_SOX();
    BrowserRig rig;
    rig.makeFiles();
    QWidget *content = rig.panel.widget();
    content->resize(900, 500);
    content->show();
    rig.typeFolder(rig.folder);
    ASSERT_TRUE(rig.probed());

    // The slider sets the preview volume, kept in the settings.
    auto *volume = rig.widget<QSlider>("browserVolume");
    volume->setValue(50);
    EXPECT_EQ(rig.widget<QLabel>("browserVolumeLabel")->text(), QStringLiteral("50%"));
    EXPECT_DOUBLE_EQ(rig.browser().previewVolume(), 0.5);
    EXPECT_DOUBLE_EQ(rig.storedSetting(QStringLiteral("mediaBrowser/volume")).toDouble(), 0.5);

    auto *play = rig.widget<QToolButton>("browserPlay");
    auto *stop = rig.widget<QToolButton>("browserStop");
    auto *status = rig.widget<ui::ElidedLabel>("browserStatus");
    ASSERT_NE(status, nullptr);
    EXPECT_FALSE(play->isEnabled());
    const QString tone = rig.file(QStringLiteral("tone.wav"));
    rig.list()->setCurrentItem(rig.row(QStringLiteral("tone.wav")));
    EXPECT_TRUE(play->isEnabled());
    // Counted rather than waited for: a start may arrive while the input is still being handled.
    QSignalSpy started(&rig.browser(), &services::MediaBrowserService::previewStarted);
    QTest::mouseClick(play, Qt::LeftButton);
    ASSERT_TRUE(LibraryRig::waitUntil([&] { return started.count() >= 1; }));
    EXPECT_EQ(status->text(), QStringLiteral("Playing tone.wav"));
    EXPECT_TRUE(stop->isEnabled());

    // Heard at half the level sox decodes, from the file's first frame.
    const qint64 start = rig.device.capturedFrames();
    rig.run(72000);
    const std::vector<float> reference = test::soxSamples(tone);
    ASSERT_EQ(reference.size(), 2u * 48000u);
    const float *out = rig.device.captured(1);
    qint64 heard = -1;
    for (qint64 d = start; d < start + 4 * 960 && heard < 0; ++d) {
        bool same = true;
        for (qint64 j = 4800; j < 9600 && same; ++j)
            same = std::fabs(out[d + j] - 0.5f * reference[size_t(2 * j + 1)]) < 1e-6f;
        if (same)
            heard = d;
    }
    EXPECT_GE(heard, 0) << "the file at half its level";

    // Space stops the preview, and starts it again.
    QTest::keyClick(rig.list(), Qt::Key_Space);
    EXPECT_TRUE(rig.browser().previewPath().isEmpty());
    EXPECT_TRUE(status->text().isEmpty());
    EXPECT_FALSE(stop->isEnabled());
    QTest::keyClick(rig.list(), Qt::Key_Space);
    EXPECT_EQ(rig.browser().previewPath(), tone);
    ASSERT_TRUE(LibraryRig::waitUntil([&] { return started.count() >= 2; }));
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_TRUE(rig.browser().previewPath().isEmpty());

    // An unreadable file cannot be previewed, and says why.
    rig.list()->setCurrentItem(rig.row(QStringLiteral("damaged.wav")));
    QTest::mouseClick(play, Qt::LeftButton);
    ASSERT_TRUE(LibraryRig::waitUntil([&] { return !rig.messages.isEmpty(); }));
    EXPECT_EQ(rig.messages, QStringList{QStringLiteral("\"damaged.wav\" cannot be previewed: ") + damagedMessage});
    EXPECT_TRUE(status->text().isEmpty());

    // With Auto on, moving onto a file previews it; the toggles are the preferences'.
    QTest::mouseClick(rig.widget<QToolButton>("browserAutoPlay"), Qt::LeftButton);
    EXPECT_TRUE(rig.session->preferences()->browserAutoPlay());
    rig.list()->setCurrentItem(rig.row(QStringLiteral("tone.wav")));
    EXPECT_EQ(rig.browser().previewPath(), tone);
    ASSERT_TRUE(LibraryRig::waitUntil([&] { return started.count() >= 3; }));
    QTest::mouseClick(rig.widget<QToolButton>("browserLoop"), Qt::LeftButton);
    EXPECT_TRUE(rig.session->preferences()->browserLoop());
    EXPECT_EQ(rig.browser().previewPath(), tone); // restarted in the new mode
    QTest::mouseClick(rig.widget<QToolButton>("browserAutoPlay"), Qt::LeftButton);
    EXPECT_FALSE(rig.session->preferences()->browserAutoPlay());

    // A double click opens the file and stops the preview.
    ASSERT_TRUE(LibraryRig::waitUntil([&] { return started.count() >= 4; }));
    QTreeWidgetItem *toneRow = rig.row(QStringLiteral("tone.wav"));
    const QPoint at = rig.list()->visualItemRect(toneRow).center();
    test::doubleClick(rig.list()->viewport(), at);
    ASSERT_TRUE(LibraryRig::waitUntil([&] { return rig.session->itemForPath(tone) != nullptr; }));
    EXPECT_EQ(rig.session->activeItem(), rig.session->itemForPath(tone));
    EXPECT_TRUE(rig.browser().previewPath().isEmpty());
    content->hide();
}

TEST(MediaBrowserPanel, StartsInMusicUnlessTheRunHasASettingsFolder)
{
    BrowserRig rig;
    // A home of the test's own, with a Music folder where the standard place says it is.
    test::ScopedEnv home("HOME", rig.work.path().toUtf8());
    test::ScopedEnv config("XDG_CONFIG_HOME");
    const QString music = QDir(rig.work.path()).filePath(QStringLiteral("Music"));
    ASSERT_TRUE(QDir().mkpath(music));
    ASSERT_EQ(QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::MusicLocation)), music);

    QWidget *content = rig.panel.widget();
    content->show();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(rig.browser().folder().isEmpty());
    content->hide();

    // The settings stay where the rig's session keeps them; only the variable goes.
    test::ScopedEnv unset("WAVELARK_SETTINGS_DIR");
    MediaBrowserPanel second(nullptr);
    second.attach(rig.services);
    second.widget()->show();
    EXPECT_TRUE(LibraryRig::waitUntil([&] { return rig.browser().folder() == music; }));
    second.widget()->hide();
}

#undef NEED_SOX
