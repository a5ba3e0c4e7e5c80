// The Files panel over real services and sox-made files: its rows and columns, the filter
// and the drag payload; opening, importing, closing with the save question, saving and
// inserting into a session; relinking missing media one by one and by folder.

#include "LibraryRig.h"

#include "model/Session.h"
#include "model/SessionData.h"
#include "services/Preferences.h"
#include "services/WaveEditor.h"
#include "ui/kit/Theme.h"
#include "ui/panels/library/FilesPanel.h"
#include "ui/panels/library/FilesPanelTree.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <cmath>

using namespace cv;
using cv::test::LibraryRig;
using cv::ui::panels::FilesPanel;

namespace {

#define NEED_SOX()                                                                                                     \
    if (!test::haveSox())                                                                                              \
    GTEST_SKIP() << "sox is not installed"

// 20·log10(0.5): the gain that halves every sample.
constexpr double halfGainDb = -6.020599913279624;

// The panel, attached to the rig's services, as the shell would attach it.
struct FilesRig : LibraryRig {
    mutable FilesPanel panel{nullptr}; // asking a panel for its widget may build it
    test::HookGuard hooks;
    // The shell's question about a changed item, as the rig answers it, and the names of the
    // items it was asked about.
    services::CloseAnswer closeAnswer = services::CloseAnswer::Cancel;
    QStringList closeQuestions;

    explicit FilesRig(bool shellAsks = true)
    {
        if (shellAsks) {
            services.askUnsavedChanges = [this](services::OpenItem *item, bool) {
                closeQuestions.append(item->displayName());
                return closeAnswer;
            };
        }
        panel.attach(services);
    }

    ui::panels::FilesPanelTree *tree() const { return panel.tree(); }
    QTreeWidgetItem *row(const QString &name) const { return test::findRow(tree(), name); }
    template<typename T>
    T *widget(const char *name) const
    {
        T *found = panel.contentWidget()->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void select(const QStringList &names) const
    {
        tree()->clearSelection();
        for (const QString &name : names) {
            QTreeWidgetItem *r = row(name);
            ASSERT_NE(r, nullptr) << name.toStdString();
            r->setSelected(true);
        }
    }
    // Opens the context menu as a right click does and chooses the action of that name;
    // the enabled state of every action as the menu offered them.
    QHash<QString, bool> contextChoose(const QString &name) const
    {
        QHash<QString, bool> offered;
        ui::panels::dialogHooks().chooseMenuAction = [&](QMenu *menu) -> QAction * {
            EXPECT_EQ(menu->objectName(), QStringLiteral("filesContextMenu"));
            for (QAction *action : menu->actions())
                if (!action->isSeparator())
                    offered.insert(action->objectName(), action->isEnabled());
            return name.isEmpty() ? nullptr : test::menuAction(menu, name);
        };
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(4, 4), tree()->viewport()->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(tree()->viewport(), &event);
        return offered;
    }
    model::Session *model(services::SessionItem *item) const { return item->session(); }
};

QString columnText(QTreeWidgetItem *row, int column)
{
    return row ? row->text(column) : QStringLiteral("<no row>");
}

} // namespace

TEST(FilesPanel, ListsOpenFilesAndSessionsWithTheirMediaStatusAndFormats)
{
    NEED_SOX();
    FilesRig rig;
    EXPECT_FALSE(rig.widget<QLabel>("filesHint")->isHidden());
    EXPECT_TRUE(rig.tree()->isHidden());

    const QString tone = rig.path(QStringLiteral("tone.wav"));
    const QString low = rig.path(QStringLiteral("low.flac"));
    const QString gone = rig.path(QStringLiteral("gone.wav"));
    test::synth(tone, 48000, 2, 1.0);
    test::synth(low, 44100, 1, 0.5, "sine", 24);
    test::synth(gone, 48000, 1, 0.25);
    services::WaveItem *wave = rig.openWave(tone);
    ASSERT_NE(wave, nullptr);
    EXPECT_TRUE(rig.widget<QLabel>("filesHint")->isHidden());
    EXPECT_FALSE(rig.tree()->isHidden());
    ASSERT_EQ(rig.tree()->topLevelItemCount(), 1);

    services::SessionItem *item = rig.newSession();
    ASSERT_NE(item, nullptr);
    model::MediaRef lowMedia;
    model::MediaRef goneMedia;
    QString error;
    ASSERT_TRUE(services::readMediaRef(low, &lowMedia, &error)) << error.toStdString();
    ASSERT_TRUE(services::readMediaRef(gone, &goneMedia, &error)) << error.toStdString();
    model::MediaRef block;
    block.kind = model::MediaKind::Block;
    block.blockToken = QStringLiteral("rendered-1");
    block.frames = 4800;
    block.sampleRate = 48000;
    block.channels = 2;
    const core::Id lowId = rig.model(item)->addMedia(lowMedia);
    const core::Id goneId = rig.model(item)->addMedia(goneMedia);
    const core::Id blockId = rig.model(item)->addMedia(block);
    ASSERT_NE(lowId, 0u);
    ASSERT_NE(blockId, 0u) << rig.model(item)->lastError().toStdString();
    ASSERT_TRUE(QFile::remove(gone));
    rig.session->refreshMediaStatus(item);
    ASSERT_EQ(item->missingMedia(), QList<core::Id>{goneId});
    ASSERT_EQ(rig.session->activeItem(), item);

    // Facts of sox's own making: 1 s of 48 kHz stereo 16-bit, 0.5 s of 44.1 kHz mono.
    struct Case {
        QString name;
        QStringList columns; // Status .. Bit Depth
    };
    const Case cases[] = {
        {QStringLiteral("tone.wav"), {QString(), QStringLiteral("0:01.000"), QStringLiteral("48000 Hz"),
                                      QStringLiteral("Stereo"), QStringLiteral("16-bit")}},
        // Media added since it was made: modified, with one missing.
        {item->displayName(), {QString(QChar(0x25CF)) + QStringLiteral(" 1 missing"), QStringLiteral("0:00.000"), QStringLiteral("48000 Hz"),
                               QStringLiteral("Stereo"), QStringLiteral("32-bit float")}},
        {QStringLiteral("low.flac"), {QString(), QStringLiteral("0:00.500"), QStringLiteral("44100 Hz"),
                                      QStringLiteral("Mono"), QString()}},
        {QStringLiteral("gone.wav"), {QStringLiteral("Missing"), QStringLiteral("0:00.250"), QStringLiteral("48000 Hz"),
                                      QStringLiteral("Mono"), QString()}},
        {QStringLiteral("Unsaved audio %1").arg(blockId), {QString(), QStringLiteral("0:00.100"),
                                                           QStringLiteral("48000 Hz"), QStringLiteral("Stereo"), QString()}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QTreeWidgetItem *row = rig.row(c.name);
        ASSERT_NE(row, nullptr);
        QStringList shown;
        for (int column = FilesPanel::StatusColumn; column <= FilesPanel::DepthColumn; ++column)
            shown.append(row->text(column));
        EXPECT_EQ(shown, c.columns);
    }
    EXPECT_TRUE(columnText(rig.row(QStringLiteral("tone.wav")), FilesPanel::FormatColumn).startsWith(QStringLiteral("WAV")));
    EXPECT_EQ(columnText(rig.row(item->displayName()), FilesPanel::FormatColumn), QStringLiteral("Multitrack session"));
    EXPECT_EQ(columnText(rig.row(QStringLiteral("low.flac")), FilesPanel::FormatColumn), QStringLiteral("FLAC"));
    QTreeWidgetItem *blockRow = rig.row(QStringLiteral("Unsaved audio %1").arg(blockId));
    EXPECT_EQ(columnText(blockRow, FilesPanel::FormatColumn), QStringLiteral("Rendered"));
    EXPECT_EQ(blockRow->toolTip(0), QStringLiteral("Not saved yet"));

    // The active session is bold, bright and open; its missing medium warns and says how to mend it.
    QTreeWidgetItem *sessionRow = rig.row(item->displayName());
    EXPECT_TRUE(sessionRow->data(0, FilesPanel::ActiveRole).toBool());
    EXPECT_TRUE(sessionRow->isExpanded());
    EXPECT_EQ(sessionRow->font(0).weight(), QFont::Bold);
    EXPECT_EQ(sessionRow->foreground(0).color(), ui::Theme::color(ui::Theme::textBright));
    EXPECT_EQ(sessionRow->childCount(), 3);
    QTreeWidgetItem *goneRow = rig.row(QStringLiteral("gone.wav"));
    EXPECT_TRUE(goneRow->data(0, FilesPanel::MissingRole).toBool());
    EXPECT_EQ(goneRow->foreground(1).color(), ui::Theme::color(ui::Theme::warning));
    EXPECT_EQ(goneRow->toolTip(1),
              QStringLiteral("The file is not where the session expects it. Right-click to relink."));
    EXPECT_EQ(rig.row(QStringLiteral("tone.wav"))->toolTip(3), QDir::toNativeSeparators(tone));
    EXPECT_FALSE(rig.row(QStringLiteral("tone.wav"))->data(0, FilesPanel::ActiveRole).toBool());
    // A switch to the light theme paints them in its colours, and back.
    for (const bool light : {true, false}) {
        ui::Theme::apply(nullptr, light);
        EXPECT_EQ(rig.row(item->displayName())->foreground(0).color(), ui::Theme::colorFor(ui::Theme::textBright, light));
        EXPECT_EQ(rig.row(QStringLiteral("gone.wav"))->foreground(1).color(), ui::Theme::colorFor(ui::Theme::warning, light));
    }

    // An edit marks the file modified; the rows keep their selection through the rebuild.
    rig.select({QStringLiteral("tone.wav"), QStringLiteral("low.flac")});
    ASSERT_TRUE(rig.session->waveEditor()->gain(wave, halfGainDb).ok);
    QTreeWidgetItem *toneRow = rig.row(QStringLiteral("tone.wav"));
    EXPECT_EQ(toneRow->text(1), QString(QChar(0x25CF)));
    EXPECT_EQ(toneRow->toolTip(1), QStringLiteral("Modified since the last save"));
    EXPECT_TRUE(toneRow->isSelected());
    EXPECT_TRUE(rig.row(QStringLiteral("low.flac"))->isSelected());

    // What a drag of those two rows carries.
    // The view hands its model the rows under the mouse; the panel drags its selection.
    std::unique_ptr<QMimeData> mime(rig.tree()->model()->mimeData({rig.tree()->model()->index(0, 0)}));
    ASSERT_NE(mime, nullptr);
    const QJsonArray dragged = QJsonDocument::fromJson(mime->data(QStringLiteral("application/x-cvau-items")))
                                   .object()
                                   .value(QStringLiteral("items"))
                                   .toArray();
    ASSERT_EQ(dragged.size(), 2);
    EXPECT_EQ(dragged.at(0).toObject().value(QStringLiteral("kind")).toString(), QStringLiteral("wave"));
    EXPECT_EQ(dragged.at(0).toObject().value(QStringLiteral("token")).toString(), wave->id());
    EXPECT_EQ(dragged.at(1).toObject().value(QStringLiteral("kind")).toString(), QStringLiteral("media"));
    EXPECT_EQ(dragged.at(1).toObject().value(QStringLiteral("mediaId")).toInteger(), qint64(lowId));
    EXPECT_EQ(mime->urls(), (QList<QUrl>{QUrl::fromLocalFile(tone), QUrl::fromLocalFile(low)}));

    // A filter in capitals keeps the matching medium and its session, and hides the rest.
    auto *search = rig.widget<QLineEdit>("filesSearch");
    QTest::keyClicks(search, QStringLiteral("LOW"));
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_TRUE(rig.row(QStringLiteral("tone.wav"))->isHidden());
    EXPECT_FALSE(rig.row(item->displayName())->isHidden());
    EXPECT_FALSE(rig.row(QStringLiteral("low.flac"))->isHidden());
    EXPECT_TRUE(rig.row(QStringLiteral("gone.wav"))->isHidden());
    search->clear();
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_FALSE(rig.row(QStringLiteral("tone.wav"))->isHidden());

    // Bars and beats for items; media keep clock time.
    rig.state.setProperty("cv.timeFormat", 6);
    EXPECT_EQ(columnText(rig.row(QStringLiteral("tone.wav")), 2),
              core::formatTime(48000, 48000, core::TimeFormat::barsBeats, {}));
    EXPECT_NE(columnText(rig.row(QStringLiteral("tone.wav")), 2), QStringLiteral("0:01.000"));
    EXPECT_EQ(columnText(rig.row(QStringLiteral("low.flac")), 2), QStringLiteral("0:00.500"));

    // Return on a medium opens its file; on an item, activates it.
    rig.tree()->setCurrentItem(rig.row(QStringLiteral("low.flac")));
    QTest::keyClick(rig.tree(), Qt::Key_Return);
    ASSERT_NE(rig.session->itemForPath(low), nullptr);
    EXPECT_EQ(rig.session->activeItem(), rig.session->itemForPath(low));
    rig.tree()->setCurrentItem(rig.row(item->displayName()));
    QTest::keyClick(rig.tree(), Qt::Key_Return);
    EXPECT_EQ(rig.session->activeItem(), item);
    rig.tree()->setCurrentItem(rig.row(QStringLiteral("Unsaved audio %1").arg(blockId)));
    QTest::keyClick(rig.tree(), Qt::Key_Return);
    EXPECT_EQ(rig.messages, QStringList{QStringLiteral("This audio has not been saved as a file yet.")});

    // Too narrow for the name beside the other six columns, the name keeps 150 pixels and the
    // others scroll: in a side column of 260 pixels it was 83 ("day...."), at 580 beside a
    // session's "1 missing" about 55, while the columns after it stood whole.
    QWidget *content = rig.panel.widget();
    QHeaderView *header = rig.tree()->header();
    for (const int width : {260, 580, 320, 1600, 300}) {
        SCOPED_TRACE(width);
        content->resize(width, 400);
        content->show();
        const bool narrow = width < 1600;
        EXPECT_TRUE(LibraryRig::waitUntil([&] {
            const int name = header->sectionSize(FilesPanel::NameColumn);
            const QHeaderView::ResizeMode mode = header->sectionResizeMode(FilesPanel::NameColumn);
            return narrow ? mode == QHeaderView::Interactive && name == 150 && rig.tree()->horizontalScrollBar()->maximum() > 0
                          : mode == QHeaderView::Stretch && name > 150;
        })) << "the name column is " << header->sectionSize(FilesPanel::NameColumn) << " of a list "
            << rig.tree()->viewport()->width() << " wide";
    }
    content->hide();
}

TEST(FilesPanel, OpensAndImportsWithOneStepAndOneMessage)
{
    NEED_SOX();
    FilesRig rig;
    ASSERT_TRUE(QDir(rig.work.path()).mkdir(QStringLiteral("takes")));
    const QString tone = rig.path(QStringLiteral("takes/tone.wav"));
    test::synth(tone, 48000, 2, 1.0);
    const QString first = rig.path(QStringLiteral("first.wav"));
    const QString notAudio = rig.path(QStringLiteral("notes.wav"));
    const QString third = rig.path(QStringLiteral("third.flac"));
    test::synth(first, 48000, 1, 0.2);
    test::writeBytes(notAudio, "these are words, not samples");
    test::synth(third, 44100, 2, 0.3);

    // Open: the chosen files open; the one that cannot shows one line.
    QStringList dirs;
    QStringList titles;
    QStringList answer{tone, rig.path(QStringLiteral("nowhere.wav"))};
    ui::panels::dialogHooks().fileDialog = [&](const QString &mode, QWidget *, const QString &title, const QString &dir,
                                               const QString &) {
        EXPECT_EQ(mode, QStringLiteral("open"));
        dirs.append(dir);
        titles.append(title);
        return answer;
    };
    QTest::mouseClick(rig.widget<QToolButton>("filesOpen"), Qt::LeftButton);
    EXPECT_NE(rig.session->itemForPath(tone), nullptr);
    ASSERT_EQ(rig.messages.size(), 1);
    EXPECT_TRUE(rig.messages.first().contains(QStringLiteral("nowhere.wav"))) << rig.messages.first().toStdString();
    EXPECT_EQ(rig.storedSetting(QStringLiteral("panels/files/lastFolder")).toString(), rig.path(QStringLiteral("takes")));

    // Reveal shows the selected file; Properties makes it active and shows its panel.
    QStringList revealed;
    ui::panels::dialogHooks().revealPath = [&revealed](const QString &path) { revealed.append(path); };
    rig.select({QStringLiteral("tone.wav")});
    QTest::mouseClick(rig.widget<QToolButton>("filesReveal"), Qt::LeftButton);
    EXPECT_EQ(revealed, QStringList{tone});
    rig.contextChoose(QStringLiteral("filesMenuProperties"));
    EXPECT_EQ(rig.panelsShown, QStringList{QStringLiteral("properties")});
    EXPECT_EQ(rig.session->activeItem(), rig.session->itemForPath(tone));

    // With an audio file active, Import opens, in the active file's folder.
    auto *import = rig.widget<QToolButton>("filesImport");
    EXPECT_EQ(import->toolTip(), QStringLiteral("Open files"));
    answer = {first};
    QTest::mouseClick(import, Qt::LeftButton);
    EXPECT_EQ(titles.last(), QStringLiteral("Open"));
    EXPECT_EQ(dirs.last(), rig.path(QStringLiteral("takes")));
    EXPECT_NE(rig.session->itemForPath(first), nullptr);

    // With a session active: three files, the second not audio, as one step and one message.
    services::SessionItem *item = rig.newSession();
    EXPECT_EQ(import->toolTip(), QStringLiteral("Import files into the session without placing them"));
    const int stepsBefore = int(rig.model(item)->historyTexts().size());
    rig.messages.clear();
    answer = {first, notAudio, third};
    QTest::mouseClick(import, Qt::LeftButton);
    EXPECT_EQ(titles.last(), QStringLiteral("Import Files"));
    const QStringList history = rig.model(item)->historyTexts();
    EXPECT_EQ(history.size(), stepsBefore + 1);
    EXPECT_EQ(history.last(), QStringLiteral("Import Files"));
    const std::shared_ptr<const model::SessionData> data = rig.model(item)->data();
    ASSERT_EQ(data->media.size(), 2);
    EXPECT_EQ(data->media.at(0).path, first);
    EXPECT_EQ(data->media.at(1).path, third);
    EXPECT_EQ(data->media.at(1).frames, 13230); // 0.3 s at 44.1 kHz, as sox made it
    ASSERT_EQ(rig.messages.size(), 1);
    EXPECT_TRUE(rig.messages.first().startsWith(QStringLiteral("\"notes.wav\" cannot be used: ")))
        << rig.messages.first().toStdString();
    EXPECT_FALSE(rig.messages.first().contains(QLatin1Char('\n')));
    // The imported media are the session's children, placed on no track.
    EXPECT_NE(rig.row(QStringLiteral("third.flac")), nullptr);
    EXPECT_TRUE(data->clips.isEmpty());

    // The New menu offers the shell's two dialogs.
    ui::panels::dialogHooks().chooseMenuAction = [](QMenu *menu) {
        EXPECT_EQ(menu->objectName(), QStringLiteral("filesNewMenu"));
        return test::menuAction(menu, QStringLiteral("filesNewSession"));
    };
    QTest::mouseClick(rig.widget<QToolButton>("filesNew"), Qt::LeftButton);
    EXPECT_EQ(rig.dialogsOpened, QStringList{QStringLiteral("newSession")});
}

TEST(FilesPanel, ClosesThroughTheShellsQuestionAndSaves)
{
    NEED_SOX();
    FilesRig rig;
    const QString a = rig.path(QStringLiteral("a.wav"));
    const QString b = rig.path(QStringLiteral("b.wav"));
    test::synth(a, 48000, 1, 0.5);
    test::synth(b, 48000, 1, 0.5);
    services::WaveItem *itemA = rig.openWave(a);
    services::WaveItem *itemB = rig.openWave(b);
    ASSERT_TRUE(rig.session->waveEditor()->gain(itemA, halfGainDb).ok);
    ASSERT_TRUE(rig.session->waveEditor()->gain(itemB, halfGainDb).ok);

    // Cancel at the first question leaves both open and says nothing.
    rig.select({QStringLiteral("a.wav"), QStringLiteral("b.wav")});
    QTest::mouseClick(rig.widget<QToolButton>("filesClose"), Qt::LeftButton);
    EXPECT_EQ(rig.closeQuestions, QStringList{QStringLiteral("a.wav")});
    EXPECT_EQ(rig.session->items().size(), 2);
    EXPECT_TRUE(rig.messages.isEmpty());

    // Save from the context menu writes the file in place: sox reads half the level.
    rig.select({QStringLiteral("a.wav")});
    rig.contextChoose(QStringLiteral("filesMenuSave"));
    ASSERT_TRUE(LibraryRig::waitUntil([&] { return !itemA->isModified() && !itemA->isBusy(); }));
    EXPECT_NEAR(test::soxPeak(a), 0.25, 2.0 / 32768);
    EXPECT_TRUE(rig.row(QStringLiteral("a.wav"))->text(1).isEmpty());

    // Don't Save closes without writing.
    rig.closeQuestions.clear();
    rig.closeAnswer = services::CloseAnswer::Discard;
    rig.select({QStringLiteral("b.wav")});
    QTest::mouseClick(rig.widget<QToolButton>("filesClose"), Qt::LeftButton);
    EXPECT_EQ(rig.closeQuestions, QStringList{QStringLiteral("b.wav")});
    EXPECT_EQ(rig.session->items(), QList<services::OpenItem *>{itemA});
    EXPECT_NEAR(test::soxPeak(b), 0.5, 2.0 / 32768);
    EXPECT_EQ(rig.row(QStringLiteral("b.wav")), nullptr);

    // Save writes the file in place and closes it.
    ASSERT_TRUE(rig.session->waveEditor()->gain(itemA, halfGainDb).ok);
    rig.closeAnswer = services::CloseAnswer::Save;
    rig.select({QStringLiteral("a.wav")});
    QTest::mouseClick(rig.widget<QToolButton>("filesClose"), Qt::LeftButton);
    EXPECT_TRUE(rig.session->items().isEmpty());
    EXPECT_NEAR(test::soxPeak(a), 0.125, 2.0 / 32768);
    EXPECT_TRUE(rig.messages.isEmpty()) << rig.messages.join(u'\n').toStdString();

    // A panel with no shell to ask keeps a changed file open rather than lose its changes.
    FilesRig alone(false);
    services::WaveItem *item = alone.openWave(b);
    ASSERT_TRUE(alone.session->waveEditor()->gain(item, halfGainDb).ok);
    alone.select({QStringLiteral("b.wav")});
    QTest::mouseClick(alone.widget<QToolButton>("filesClose"), Qt::LeftButton);
    EXPECT_EQ(alone.session->items(), QList<services::OpenItem *>{item});
    EXPECT_NEAR(test::soxPeak(b), 0.5, 2.0 / 32768);
}

TEST(FilesPanel, InsertsFilesAndMediaIntoTheSessionOneAfterAnother)
{
    NEED_SOX();
    FilesRig rig;
    const QString tone = rig.path(QStringLiteral("tone.wav"));
    const QString low = rig.path(QStringLiteral("low.flac"));
    test::synth(tone, 48000, 2, 1.0);
    test::synth(low, 44100, 1, 0.5);
    services::WaveItem *wave = rig.openWave(tone);
    ASSERT_NE(wave, nullptr);
    // No session yet: nothing to insert into.
    rig.select({QStringLiteral("tone.wav")});
    EXPECT_FALSE(rig.contextChoose({}).value(QStringLiteral("filesMenuInsert"), true));

    services::SessionItem *item = rig.newSession(2);
    model::MediaRef media;
    QString error;
    ASSERT_TRUE(services::readMediaRef(low, &media, &error));
    ASSERT_NE(rig.model(item)->addMedia(media), 0u);
    const int stepsBefore = int(rig.model(item)->historyTexts().size());
    rig.select({QStringLiteral("tone.wav"), QStringLiteral("low.flac")});
    const QHash<QString, bool> offered = rig.contextChoose(QStringLiteral("filesMenuInsert"));
    EXPECT_TRUE(offered.value(QStringLiteral("filesMenuInsert")));
    ASSERT_TRUE(LibraryRig::waitUntil([&] { return rig.model(item)->data()->clips.size() == 2 && !wave->isBusy(); }))
        << rig.messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(rig.messages.isEmpty()) << rig.messages.join(QLatin1Char('\n')).toStdString();

    // The medium first, at the start of the first audio track, then the file after it: 0.5 s
    // of 44.1 kHz audio lasts 24000 frames of the 48 kHz session.
    const std::shared_ptr<const model::SessionData> data = rig.model(item)->data();
    const core::Id firstAudio = data->tracks.front()->id;
    const QList<const model::Clip *> clips = data->clipsOnTrack(firstAudio);
    ASSERT_EQ(clips.size(), 2);
    EXPECT_EQ(clips.at(0)->start, 0);
    EXPECT_EQ(clips.at(0)->length, 24000);
    EXPECT_EQ(clips.at(1)->start, 24000);
    EXPECT_EQ(clips.at(1)->length, 48000);
    EXPECT_EQ(rig.model(item)->historyTexts().size(), stepsBefore + 2);

    // A session without an audio track says so once and takes nothing.
    services::SessionItem *empty = rig.newSession(0);
    ASSERT_NE(empty, nullptr);
    rig.messages.clear();
    model::MediaRef again = media;
    ASSERT_NE(rig.model(empty)->addMedia(again), 0u);
    rig.select({QStringLiteral("tone.wav"), QStringLiteral("low.flac")});
    rig.contextChoose(QStringLiteral("filesMenuInsert"));
    EXPECT_EQ(rig.messages, QStringList{QStringLiteral("The session has no audio track.")});
    EXPECT_TRUE(rig.model(empty)->data()->clips.isEmpty());
}

TEST(FilesPanel, RelinksMissingMediaByNameAndByFolder)
{
    NEED_SOX();
    FilesRig rig;
    QDir work(rig.work.path());
    ASSERT_TRUE(work.mkpath(QStringLiteral("orig")));
    ASSERT_TRUE(work.mkpath(QStringLiteral("moved/deeper")));
    const QStringList names{QStringLiteral("kick.wav"), QStringLiteral("Bass.wav"), QStringLiteral("pad.wav"),
                            QStringLiteral("here.wav")};
    services::SessionItem *item = rig.newSession(1);
    QHash<QString, core::Id> ids;
    for (const QString &name : names) {
        const QString file = rig.path(QStringLiteral("orig/") + name);
        test::synth(file, 48000, 1, 0.1);
        model::MediaRef media;
        QString error;
        ASSERT_TRUE(services::readMediaRef(file, &media, &error));
        ids.insert(name, rig.model(item)->addMedia(media));
    }
    // kick goes into the folder itself, Bass one folder down as BASS.WAV, pad is gone.
    ASSERT_TRUE(QFile::rename(rig.path(QStringLiteral("orig/kick.wav")), rig.path(QStringLiteral("moved/kick.wav"))));
    ASSERT_TRUE(QFile::rename(rig.path(QStringLiteral("orig/Bass.wav")), rig.path(QStringLiteral("moved/deeper/BASS.WAV"))));
    ASSERT_TRUE(QFile::remove(rig.path(QStringLiteral("orig/pad.wav"))));
    test::synth(rig.path(QStringLiteral("elsewhere.wav")), 48000, 1, 0.1);
    rig.session->refreshMediaStatus(item);
    ASSERT_EQ(item->missingMedia().size(), 3);
    EXPECT_EQ(columnText(rig.row(item->displayName()), 1), QString(QChar(0x25CF)) + QStringLiteral(" 3 missing"));

    // Relink... is offered for a missing medium, and only for one row.
    rig.select({QStringLiteral("kick.wav"), QStringLiteral("here.wav")});
    QHash<QString, bool> offered = rig.contextChoose({});
    EXPECT_TRUE(offered.contains(QStringLiteral("filesMenuRelink")));
    EXPECT_FALSE(offered.value(QStringLiteral("filesMenuRelink")));
    rig.select({QStringLiteral("here.wav")});
    offered = rig.contextChoose({});
    EXPECT_FALSE(offered.contains(QStringLiteral("filesMenuRelink")));
    EXPECT_TRUE(offered.value(QStringLiteral("filesMenuRelinkFolder")));

    // One medium to a chosen file: a file that is not audio is refused, the right one taken.
    const QString notAudio = rig.path(QStringLiteral("kick.txt"));
    test::writeBytes(notAudio, "no audio here");
    QString chosen = notAudio;
    QString asked;
    ui::panels::dialogHooks().fileDialog = [&](const QString &, QWidget *, const QString &title, const QString &dir,
                                               const QString &) {
        asked = title + QLatin1Char('|') + dir;
        return QStringList{chosen};
    };
    rig.select({QStringLiteral("kick.wav")});
    rig.contextChoose(QStringLiteral("filesMenuRelink"));
    EXPECT_EQ(asked, QStringLiteral("Relink \"kick.wav\"|") + rig.path(QStringLiteral("orig/kick.wav")));
    ASSERT_EQ(rig.messages.size(), 1);
    EXPECT_TRUE(rig.messages.first().startsWith(QStringLiteral("\"kick.txt\" cannot be used: ")));
    EXPECT_EQ(item->missingMedia().size(), 3);
    rig.messages.clear();
    chosen = rig.path(QStringLiteral("moved/kick.wav"));
    rig.select({QStringLiteral("kick.wav")});
    rig.contextChoose(QStringLiteral("filesMenuRelink"));
    EXPECT_TRUE(rig.messages.isEmpty());
    EXPECT_EQ(rig.model(item)->data()->mediaRef(ids.value(QStringLiteral("kick.wav")))->path, chosen);
    EXPECT_EQ(rig.model(item)->historyTexts().last(), QStringLiteral("Relink Media"));
    EXPECT_EQ(item->missingMedia().size(), 2);

    // By folder: without subfolders nothing is found, with them BASS.WAV stands for Bass.wav.
    // A folder the search refuses, or one where it finds none of the files, keeps the dialog
    // open with the path as typed.
    struct Case {
        QString folder;
        bool recursive;
        bool browse; // chosen with Browse... rather than typed
        QString message;
        bool keptOpen;
    };
    const Case cases[] = {
        {QStringLiteral("   "), true, false, QString(), false},
        {rig.path(QStringLiteral("absent")), true, false, QStringLiteral("The folder does not exist."), true},
        {rig.path(QStringLiteral("moved")), false, false, QStringLiteral("0 file(s) relinked, 2 still missing."), true},
        {rig.path(QStringLiteral("moved")), true, true, QStringLiteral("1 file(s) relinked, 1 still missing."), false},
    };
    ui::panels::dialogHooks().fileDialog = [&](const QString &mode, QWidget *, const QString &title, const QString &,
                                               const QString &) {
        EXPECT_EQ(mode + QLatin1Char('|') + title, QStringLiteral("folder|Relink Folder"));
        return QStringList{rig.path(QStringLiteral("moved"))};
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        rig.messages.clear();
        QString hint;
        QString start;
        ui::panels::dialogHooks().execDialog = [&](QDialog *dialog) {
            EXPECT_EQ(dialog->objectName(), QStringLiteral("filesRelinkFolderDialog"));
            const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
            hint = labels.isEmpty() ? QString() : labels.first()->text();
            auto *path = dialog->findChild<QLineEdit *>(QStringLiteral("relinkFolderPath"));
            start = path->text();
            if (c.browse) {
                dialog->findChild<QPushButton *>(QStringLiteral("relinkFolderBrowse"))->click();
                EXPECT_EQ(path->text(), c.folder);
            } else {
                path->setText(c.folder);
            }
            dialog->findChild<QCheckBox *>(QStringLiteral("relinkFolderRecursive"))->setChecked(c.recursive);
            const int result = test::pressButton(dialog, QStringLiteral("dialogOk"));
            EXPECT_EQ(result != QDialog::Accepted, c.keptOpen);
            if (result == QDialog::Accepted)
                return result;
            EXPECT_EQ(path->text(), c.folder) << "the typed path is lost";
            return test::pressButton(dialog, QStringLiteral("dialogCancel"));
        };
        rig.select({item->displayName()});
        rig.contextChoose(QStringLiteral("filesMenuRelinkFolder"));
        EXPECT_TRUE(hint.startsWith(QStringLiteral("Look for the "))) << hint.toStdString();
        EXPECT_TRUE(start.isEmpty()); // an untitled session has no folder of its own
        EXPECT_EQ(rig.messages, c.message.isEmpty() ? QStringList() : QStringList{c.message});
    }
    EXPECT_EQ(rig.model(item)->data()->mediaRef(ids.value(QStringLiteral("Bass.wav")))->path,
              rig.path(QStringLiteral("moved/deeper/BASS.WAV")));
    EXPECT_EQ(item->missingMedia(), QList<core::Id>{ids.value(QStringLiteral("pad.wav"))});
    EXPECT_EQ(columnText(rig.row(item->displayName()), 1), QString(QChar(0x25CF)) + QStringLiteral(" 1 missing"));

    // Relink Media... hands the session to the shell's dialog.
    rig.select({QStringLiteral("pad.wav")});
    rig.contextChoose(QStringLiteral("filesMenuRelinkMedia"));
    EXPECT_EQ(rig.dialogsOpened, QStringList{QStringLiteral("relinkMedia")});
}

#undef NEED_SOX
