/*
 * Shows one folder's audio files beside a list of places and a folder tree, previews them, opens
 * them and lets them be dragged out. The listed folder and its entries belong to the media browser
 * service: navigateTo() hands it a folder, its folderChanged signal has the folder remembered and
 * the rows rebuilt, and entryProbed fills in a row's details later. Row i stands for the service's
 * entry i, which updateRow() checks by path before it writes. m_updating is raised while the panel
 * changes its own controls, so that their signals are not taken for the user's. The service may
 * signal before the widgets exist, so the handlers made in onAttached() ask isWidgetBuilt() before
 * they touch one.
 */
#include "ui/panels/library/MediaBrowserPanel.h"

#include "core/TimeFormat.h"
#include "media/SampleType.h"
#include "services/MediaBrowserService.h"
#include "services/PathKey.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeNotifier.h"
#include "ui/panels/framework/LibraryHeader.h"
#include "ui/panels/framework/PanelRegistry.h"
#include "ui/panels/framework/PanelWidgets.h"
#include "ui/panels/framework/ValueTexts.h"
#include "ui/panels/library/FilesPanelTree.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSlider>
#include <QSplitter>
#include <QStandardPaths>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <cmath>

namespace cv::ui::panels {

namespace {

// Written on every folderChanged and read back once in onAttached().
const QString folderKey = QStringLiteral("panels/mediaBrowser/folder");
constexpr int browserNameWidth = 120;
// Narrower than this, the places and the tree go above the file list.
constexpr int sideBySideWidth = 420;

// The order must match the header labels set in build(). The name cell also carries the row's path
// and whether it is a folder, under PathRole and FolderRole.
enum FileColumn { NameColumn, DurationColumn, RateColumn, ChannelsColumn, FormatColumn, FileColumnCount };

// The updating flag for the length of a scope, restored as it was.
class Updating
{
public:
    // The earlier value is kept before the flag is raised, so guards can nest: one made while the
    // flag is already true leaves it true at its end.
    explicit Updating(bool &flag)
        : m_flag(flag)
        , m_was(flag)
    {
        m_flag = true;
    }
    ~Updating() { m_flag = m_was; }
    // A copy would write the old value back a second time, at the end of its own scope.
    Updating(const Updating &) = delete;
    Updating &operator=(const Updating &) = delete;

private:
    // A reference to the caller's flag, which has to outlive the guard.
    bool &m_flag;
    bool m_was;
};

// A relative path is first made absolute against the working directory, then dots and spare
// slashes go: "/a/b/../c/" becomes "/a/c". The result compares equal however the folder was
// spelled.
QString cleanFolder(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

// The registration is dereferenced at once, so "mediaBrowser" has to be registered before a panel
// is made.
MediaBrowserPanel::MediaBrowserPanel(QObject *parent)
    : PanelBase(*findPanelRegistration(QStringLiteral("mediaBrowser")), parent)
{
}

// The order matters: fillPlaces() adds to the list that build() makes, and the event filters need
// the finished widgets. The filter on the content sees its first show and its width, the one on
// the file list sees keys.
void MediaBrowserPanel::createContent()
{
    setContentWidget(build());
    fillPlaces();
    m_contentWidget->installEventFilter(this);
    m_files->installEventFilter(this);
}

// Null without a session, so callers test the result before they use it.
services::MediaBrowserService *MediaBrowserPanel::service() const
{
    return m_services.session ? m_services.session->mediaBrowser() : nullptr;
}

// Start values are set before the signals are connected, so the volume of 100 set here is not sent
// to the service. Signals of the service itself are connected in onAttached(), not here.
QWidget *MediaBrowserPanel::build()
{
    auto *content = new QWidget();
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    auto *pathRow = new QHBoxLayout();
    pathRow->setSpacing(2);
    m_up = makeToolButton(QStringLiteral("chevron-up"), tr("Up"), tr("Parent folder"), QStringLiteral("browserUp"),
                          content);
    m_path = new QLineEdit(content);
    m_path->setObjectName(QStringLiteral("browserPath"));
    m_path->setPlaceholderText(tr("Folder"));
    m_path->setMinimumWidth(60);
    pathRow->addWidget(m_up);
    pathRow->addWidget(m_path, 1);
    layout->addLayout(pathRow);

    m_splitter = new QSplitter(Qt::Horizontal, content);
    m_splitter->setObjectName(QStringLiteral("browserSplitter"));
    m_splitter->setChildrenCollapsible(true);
    auto *side = new QWidget(m_splitter);
    side->setMinimumSize(0, 40);
    auto *sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideLayout->setSpacing(4);
    m_places = new QListWidget(side);
    m_places->setObjectName(QStringLiteral("browserShortcuts"));
    m_places->setUniformItemSizes(true);
    m_places->setMinimumHeight(24);
    m_places->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_places->setTextElideMode(Qt::ElideRight);
    sideLayout->addWidget(m_places, 1);
    m_tree = new QTreeView(side);
    m_tree->setObjectName(QStringLiteral("browserTree"));
    m_tree->setHeaderHidden(true);
    // Every row is one line high, so the view can measure one row instead of all of them.
    m_tree->setUniformRowHeights(true);
    m_tree->setMinimumHeight(24);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sideLayout->addWidget(m_tree, 2);

    auto *main = new QWidget(m_splitter);
    main->setMinimumSize(0, 48);
    auto *mainLayout = new QVBoxLayout(main);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(4);
    m_hint = makeHintLabel(tr("Choose a folder to see its audio files."), QStringLiteral("browserHint"), main);
    mainLayout->addWidget(m_hint);
    m_files = new FilesPanelTree(main);
    m_files->setObjectName(QStringLiteral("browserFiles"));
    m_files->setRootIsDecorated(false);
    m_files->setColumnCount(FileColumnCount);
    m_files->setHeaderLabels({tr("Name"), tr("Duration"), tr("Sample Rate"), tr("Channels"), tr("Format")});
    m_files->setMinimumHeight(48);
    m_files->setContextMenuPolicy(Qt::NoContextMenu);
    setupLibraryHeader(m_files, browserNameWidth);
    m_files->setDragItemsProvider([this] { return draggedItems(); });
    mainLayout->addWidget(m_files, 1);
    m_splitter->addWidget(side);
    m_splitter->addWidget(main);
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 3);
    // The same shares from the start, not only for room gained later: the files matter most.
    m_splitter->setSizes({100, 300});
    layout->addWidget(m_splitter, 1);

    auto *previewRow = new QHBoxLayout();
    previewRow->setSpacing(2);
    m_play = makeToolButton(QStringLiteral("play"), tr("Play"), tr("Preview the selected file"),
                            QStringLiteral("browserPlay"), content);
    m_stop = makeToolButton(QStringLiteral("stop"), tr("Stop"), tr("Stop the preview"), QStringLiteral("browserStop"),
                            content);
    m_autoPlay = makeToggleButton(QStringLiteral("play-selection"), tr("Auto"),
                                  tr("Auto-play: preview a file when it is selected"), QStringLiteral("browserAutoPlay"),
                                  content);
    m_loop = makeToggleButton(QStringLiteral("loop"), tr("Loop"), tr("Loop the preview"), QStringLiteral("browserLoop"),
                              content);
    auto *speaker = new QLabel(content);
    // The label is also the context of the connection below, which therefore ends with the label
    // and leaves no call with a dangling pointer.
    const auto paintSpeaker = [speaker] { speaker->setPixmap(Theme::icon(QStringLiteral("speaker")).pixmap(14, 14)); };
    paintSpeaker();
    // The speaker is a pixmap and the unreadable rows hold the warning colour as they were made.
    connect(ThemeNotifier::instance(), &ThemeNotifier::changed, speaker, paintSpeaker);
    connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, &MediaBrowserPanel::rebuildList);
    speaker->setToolTip(tr("Preview volume"));
    m_volume = new QSlider(Qt::Horizontal, content);
    m_volume->setObjectName(QStringLiteral("browserVolume"));
    // In percent: 100 is sent to the service as 1.0 and the top of the range, 200, as 2.0.
    m_volume->setRange(0, 200);
    m_volume->setValue(100);
    m_volume->setMinimumWidth(40);
    m_volume->setMaximumWidth(110);
    m_volume->setToolTip(tr("Preview volume"));
    m_volumeLabel = makeFieldLabel(QStringLiteral("100%"), content);
    m_volumeLabel->setObjectName(QStringLiteral("browserVolumeLabel"));
    // Wide enough for three digits from the start, so the row does not shift when "99%" becomes
    // "100%".
    m_volumeLabel->setMinimumWidth(QFontMetrics(m_volumeLabel->font()).horizontalAdvance(QStringLiteral("100%")));
    m_volumeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QWidget *widget : std::initializer_list<QWidget *>{m_play, m_stop, m_autoPlay, m_loop})
        previewRow->addWidget(widget);
    previewRow->addSpacing(4);
    previewRow->addWidget(speaker);
    previewRow->addWidget(m_volume, 1);
    previewRow->addWidget(m_volumeLabel);
    previewRow->addStretch();
    layout->addLayout(previewRow);

    m_status = new ElidedLabel(content);
    m_status->setObjectName(QStringLiteral("browserStatus"));
    m_status->setDim(true);
    m_status->setElideMode(Qt::ElideMiddle);
    layout->addWidget(m_status);

    connect(m_up, &QToolButton::clicked, this, &MediaBrowserPanel::goUp);
    connect(m_path, &QLineEdit::returnPressed, this, &MediaBrowserPanel::commitPath);
    connect(m_places, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        const QString path = item->data(PathRole).toString();
        // Queued so that the list is done with its click before a change of folder makes
        // rebuildList() set this list's selection.
        QMetaObject::invokeMethod(this, [this, path] { navigateTo(path); }, Qt::QueuedConnection);
    });
    // Serves both clicked and activated, so one double click can ask for the same folder more than
    // once. navigateTo() does not set a folder again that the service already lists.
    const auto treeChosen = [this](const QModelIndex &index) {
        // Until firstShow() has made the model there is no path to look up.
        if (m_updating || !m_folderModel || !index.isValid())
            return;
        const QString path = m_folderModel->filePath(index);
        QMetaObject::invokeMethod(this, [this, path] { navigateTo(path); }, Qt::QueuedConnection);
    };
    connect(m_tree, &QTreeView::clicked, this, treeChosen);
    connect(m_tree, &QTreeView::activated, this, treeChosen);
    // Opening may list another folder, which replaces the rows: the row is found again by
    // its path once the double click's own handling is over.
    connect(m_files, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *row) {
        // The path is copied out now because the row may be deleted before the queued call runs.
        // If no row has that path by then, nothing is opened.
        const QString path = row->data(NameColumn, PathRole).toString();
        QMetaObject::invokeMethod(this, [this, path] {
            for (int i = 0; i < m_files->topLevelItemCount(); ++i) {
                QTreeWidgetItem *candidate = m_files->topLevelItem(i);
                if (candidate->data(NameColumn, PathRole).toString() == path) {
                    activateItem(candidate);
                    return;
                }
            }
        }, Qt::QueuedConnection);
    });
    connect(m_files, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *current) {
        // rebuildList() clears the rows and makes the remembered one current again under this
        // flag; without the test, auto-play would start that file on every rebuild.
        if (m_updating)
            return;
        updateButtons();
        services::Preferences *prefs = preferences();
        // The current row is null once the list is emptied, and folders cannot be previewed.
        if (current && !current->data(NameColumn, FolderRole).toBool() && prefs && prefs->browserAutoPlay())
            play();
    });
    connect(m_play, &QToolButton::clicked, this, &MediaBrowserPanel::play);
    connect(m_stop, &QToolButton::clicked, this, &MediaBrowserPanel::stop);
    // The test of m_updating keeps syncToggles() from writing back the value it has just read from
    // the preferences.
    connect(m_autoPlay, &QToolButton::toggled, this, [this](bool on) {
        if (services::Preferences *prefs = preferences(); prefs && !m_updating)
            prefs->setBrowserAutoPlay(on);
    });
    connect(m_loop, &QToolButton::toggled, this, [this](bool on) {
        services::Preferences *prefs = preferences();
        // Guards the restart below as well: a check mark set by syncToggles() must not start a
        // running preview over.
        if (m_updating || !prefs)
            return;
        prefs->setBrowserLoop(on);
        // A running preview starts again in the new mode.
        if (services::MediaBrowserService *browser = service(); browser && !browser->previewPath().isEmpty())
            browser->preview(browser->previewPath(), on);
    });
    connect(m_volume, &QSlider::valueChanged, this, [this](int value) {
        // The label follows every change, also the one connectServices() makes under m_updating.
        // Only the user's changes go on to the service, 150 as 1.5.
        m_volumeLabel->setText(tr("%1%").arg(value));
        if (services::MediaBrowserService *browser = service(); browser && !m_updating)
            browser->setPreviewVolume(value / 100.0);
    });

    updateButtons();
    // The hint and the file list take turns in the same space. The hint is shown until
    // rebuildList() finds entries.
    m_files->hide();
    return content;
}

void MediaBrowserPanel::fillPlaces()
{
    // QT_TR_NOOP only marks the names for translation; the lookup is the tr() call in the loop
    // below.
    const struct {
        const char *name;
        QStandardPaths::StandardLocation location;
    } places[] = {
        {QT_TR_NOOP("Desktop"), QStandardPaths::DesktopLocation},
        {QT_TR_NOOP("Documents"), QStandardPaths::DocumentsLocation},
        {QT_TR_NOOP("Music"), QStandardPaths::MusicLocation},
        {QT_TR_NOOP("Downloads"), QStandardPaths::DownloadLocation},
    };
    const auto add = [this](const QString &text, const QString &path, const char *icon) {
        // writableLocation() returns an empty string when the system has no such folder, and that
        // place is left out.
        if (path.isEmpty())
            return;
        auto *item = new QListWidgetItem(Theme::icon(QString::fromLatin1(icon)), text, m_places);
        // Stored clean, since rebuildList() compares it with the cleaned path of the listed folder
        // to select the matching place.
        item->setData(PathRole, QDir::cleanPath(path));
        item->setToolTip(QDir::toNativeSeparators(path));
    };
    for (const auto &place : places)
        add(tr(place.name), QStandardPaths::writableLocation(place.location), "folder");
    // One entry for each drive on Windows, just "/" on Unix systems.
    for (const QFileInfo &drive : QDir::drives())
        add(QDir::toNativeSeparators(drive.absolutePath()), drive.absolutePath(), "folder-open");
}

void MediaBrowserPanel::onAttached()
{
    // The remembered folder is the service's from the start, and every folder the service
    // lists is remembered, whether or not the panel was ever shown.
    services::MediaBrowserService *browser = service();
    if (!browser)
        return;
    connect(browser, &services::MediaBrowserService::folderChanged, this, [this](const QString &folder) {
        if (services::Preferences *prefs = preferences())
            prefs->setValue(folderKey, folder);
        // The folder is remembered above even when there is no widget to update.
        if (isWidgetBuilt()) {
            // Has to come before rebuildList(), which leaves the path field alone while it counts
            // as modified. Otherwise the field would go on showing the typed text instead of the
            // new folder.
            m_path->setModified(false);
            rebuildList();
        }
    });
    // A result that comes before the widgets exist is not lost: the service keeps it with the
    // entry, and rebuildList() calls updateRow() for every entry.
    connect(browser, &services::MediaBrowserService::entryProbed, this, [this](int index) {
        if (isWidgetBuilt())
            updateRow(index);
    });
    connect(browser, &services::MediaBrowserService::previewStarted, this, [this](const QString &path) {
        if (!isWidgetBuilt())
            return;
        setStatus(tr("Playing %1").arg(QFileInfo(path).fileName()));
        updateButtons();
    });
    connect(browser, &services::MediaBrowserService::previewFailed, this,
            [this](const QString &path, const QString &message) {
        if (isWidgetBuilt())
            setStatus(QString());
        // Shown even when the panel has no widgets. Both texts go into one arg() call, so a file
        // name that contains "%2" is not mistaken for the place of the message.
        showMessage(tr("\"%1\" cannot be previewed: %2").arg(QFileInfo(path).fileName(), message));
        if (isWidgetBuilt())
            updateButtons();
    });
    if (services::Preferences *prefs = preferences()) {
        connect(prefs, &services::Preferences::playbackChanged, this, [this] {
            if (isWidgetBuilt())
                syncToggles();
        });
        // Comes after the connections above, so the restored folder is announced like any other. A
        // folder the service already lists wins over the stored one, and a stored folder that is
        // gone is ignored.
        const QString stored = prefs->value(folderKey).toString();
        if (browser->folder().isEmpty() && !stored.isEmpty() && QFileInfo(stored).isDir())
            browser->setFolder(stored);
    }
}

void MediaBrowserPanel::connectServices()
{
    services::MediaBrowserService *browser = service();
    // The flag is set only once a service is there, so a call without one leaves the work to a
    // later call. After that the slider is not read from the service again.
    if (m_controlsSynced || !browser)
        return;
    m_controlsSynced = true;
    if (preferences()) {
        const Updating updating(m_updating);
        // Rounded rather than cut off: 0.29 * 100.0 comes out just below 29 and would otherwise
        // show as 28. The clamp keeps the value within the slider's range.
        m_volume->setValue(std::clamp(int(std::lround(browser->previewVolume() * 100.0)), 0, 200));
    }
    syncToggles();
}

void MediaBrowserPanel::refresh()
{
    rebuildList();
}

// Events of the content widget are only observed and go on to the base class. A key on the file
// list is consumed when the panel acts on it, so the tree does not handle it too.
bool MediaBrowserPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_contentWidget.data()) {
        // Show events come each time the panel reappears; m_shown lets firstShow() run for the
        // first one only.
        if (event->type() == QEvent::Show && !m_shown) {
            m_shown = true;
            firstShow();
        } else if (event->type() == QEvent::Resize) {
            // At 419 pixels the two parts are stacked, at 420 they stand side by side.
            const Qt::Orientation wanted =
                m_contentWidget->width() < sideBySideWidth ? Qt::Vertical : Qt::Horizontal;
            if (m_splitter->orientation() != wanted)
                m_splitter->setOrientation(wanted);
        }
    } else if (watched == m_files && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        QTreeWidgetItem *current = m_files->currentItem();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && current) {
            // Opening a folder can replace the rows, so current must not be used after this call.
            activateItem(current);
            return true;
        }
        // Space stops whatever preview is active, even one of another file than the current row;
        // pressed again, it plays the current row. On a folder row the key is left to the tree.
        if (key == Qt::Key_Space && current && !current->data(NameColumn, FolderRole).toBool()) {
            services::MediaBrowserService *browser = service();
            if (browser && !browser->previewPath().isEmpty()) {
                browser->stopPreview();
                setStatus(QString());
                updateButtons();
            } else {
                play();
            }
            return true;
        }
    }
    return PanelBase::eventFilter(watched, event);
}

void MediaBrowserPanel::firstShow()
{
    if (!m_folderModel) {
        // Made only now: it watches the file system from the moment it exists.
        m_folderModel = new QFileSystemModel(m_tree);
        // Without QDir::Files in the filter the tree holds folders only.
        m_folderModel->setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot);
        // An empty root path makes the model cover the whole file system, all drives included.
        m_folderModel->setRootPath(QString());
        m_tree->setModel(m_folderModel);
        // Leaves the name column alone visible.
        for (int column = 1; column < m_folderModel->columnCount(); ++column)
            m_tree->hideColumn(column);
        m_tree->setRootIndex(QModelIndex());
        // The model reads folders in the background: the listed folder's row can be shown
        // only once the folders above it have been read.
        connect(m_folderModel, &QFileSystemModel::directoryLoaded, this, [this](const QString &loaded) {
            services::MediaBrowserService *browser = service();
            const QString folder = browser ? browser->folder() : QString();
            const QString above = QDir::cleanPath(loaded);
            // Acts only when the folder just read is the listed one or lies above it. The added
            // slash makes "/a" match "/a/b" but not "/ab"; the root already ends in one and gets
            // no second.
            if (!folder.isEmpty() && (folder == above || folder.startsWith(above.endsWith(QLatin1Char('/')) ? above : above + QLatin1Char('/'))))
                syncTree();
        });
        syncTree();
    }
    services::MediaBrowserService *browser = service();
    // A run with its own settings folder (a test, a portable setup) starts without a folder.
    if (browser && browser->folder().isEmpty() && !qEnvironmentVariableIsSet("WAVELARK_SETTINGS_DIR")) {
        const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
        // Asked again when the queued call runs, as a folder may have been chosen meanwhile and
        // must not be replaced by the music folder.
        QMetaObject::invokeMethod(this, [this, music] {
            if (services::MediaBrowserService *later = service(); later && later->folder().isEmpty())
                navigateTo(music);
        }, Qt::QueuedConnection);
    }
}

// Returns false and changes nothing in the listing when there is no service or the path is empty
// or not an existing folder. commitPath() turns that into a message; the clicks ignore it.
bool MediaBrowserPanel::navigateTo(const QString &path)
{
    // The path field is used below, so the widgets must exist even if the panel was never shown.
    ensureContent();
    services::MediaBrowserService *browser = service();
    if (!browser || path.isEmpty() || !QFileInfo(path).isDir())
        return false;
    // Cleaned before the comparison, so that "/a/b/" is recognised as the listed "/a/b".
    const QString cleaned = cleanFolder(path);
    // Letter case tells folders apart here: "Loops" beside "loops" is a folder of its own.
    if (!services::samePath(cleaned, browser->folder()))
        browser->setFolder(cleaned);
    else
        m_path->setText(QDir::toNativeSeparators(browser->folder()));
    // A folder that was listed already counts as success too. Setting the field's text in that
    // case also clears its modified mark, so a half-typed path gives way to the real one.
    return true;
}

void MediaBrowserPanel::commitPath()
{
    const QString typed = m_path->text().trimmed();
    // On Windows a typed "C:\Music" becomes "C:/Music", the form Qt works with.
    if (navigateTo(QDir::fromNativeSeparators(typed)))
        return;
    // The path stays as typed, selected, to be mended rather than typed again; the list
    // still shows the folder it showed, and names it in the field once it changes.
    showMessage(tr("The folder \"%1\" does not exist.").arg(typed));
    m_path->setFocus(Qt::OtherFocusReason);
    m_path->selectAll();
}

void MediaBrowserPanel::goUp()
{
    services::MediaBrowserService *browser = service();
    if (!browser || browser->folder().isEmpty())
        return;
    QDir dir(browser->folder());
    // cdUp() fails at the root or when the parent does not exist; the folder then stays as it is.
    if (dir.cdUp())
        navigateTo(dir.absolutePath());
}

void MediaBrowserPanel::activateItem(QTreeWidgetItem *row)
{
    services::Session *session = m_services.session;
    if (!row || !session)
        return;
    // Copied out first, because navigateTo() can lead to a rebuild that deletes the row.
    const QString path = row->data(NameColumn, PathRole).toString();
    if (row->data(NameColumn, FolderRole).toBool()) {
        navigateTo(path);
        return;
    }
    // The preview ends before the file is opened, so it does not play on over the newly opened
    // item.
    if (services::MediaBrowserService *browser = service())
        browser->stopPreview();
    setStatus(QString());
    reportResult(session->open(path));
    updateButtons();
}

void MediaBrowserPanel::rebuildList()
{
    // Nothing to fill before build() has made the list. While m_updating is set the panel is in
    // the middle of its own changes, and a nested rebuild would delete rows still in use.
    if (!m_files || m_updating)
        return;
    m_updating = true;
    QTreeWidgetItem *previous = m_files->currentItem();
    // The path is taken before clear() deletes the row it comes from.
    const QString remembered = previous ? previous->data(NameColumn, PathRole).toString() : QString();
    m_files->clear();
    services::MediaBrowserService *browser = service();
    const QList<services::MediaBrowserService::Entry> entries =
        browser ? browser->entries() : QList<services::MediaBrowserService::Entry>();
    for (const services::MediaBrowserService::Entry &entry : entries) {
        auto *row = new QTreeWidgetItem(m_files);
        row->setText(NameColumn, entry.name);
        row->setIcon(NameColumn, Theme::icon(entry.isFolder ? QStringLiteral("folder") : QStringLiteral("file-audio")));
        row->setToolTip(NameColumn, QDir::toNativeSeparators(entry.path));
        row->setData(NameColumn, PathRole, entry.path);
        row->setData(NameColumn, FolderRole, entry.isFolder);
        // Only files get the drag flag; draggedItems() also leaves out folders that are selected
        // along with files.
        row->setFlags(entry.isFolder ? Qt::ItemIsSelectable | Qt::ItemIsEnabled
                                     : Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled);
        for (int column : {DurationColumn, RateColumn, ChannelsColumn})
            row->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
    }
    // Entries probed earlier get their details at once. The others stay blank until entryProbed
    // names their index.
    for (int i = 0; i < entries.size(); ++i)
        updateRow(i);
    // The current row is found again by path, since its index may have changed. If the path is not
    // in the new listing, no row is made current here.
    for (int i = 0; i < m_files->topLevelItemCount() && !remembered.isEmpty(); ++i) {
        if (m_files->topLevelItem(i)->data(NameColumn, PathRole).toString() == remembered) {
            m_files->setCurrentItem(m_files->topLevelItem(i));
            break;
        }
    }
    const QString folder = browser ? browser->folder() : QString();
    // A path the user typed and is mending stays until another folder is listed.
    if (!m_path->isModified())
        m_path->setText(QDir::toNativeSeparators(folder));
    m_hint->setText(folder.isEmpty() ? tr("Choose a folder to see its audio files.")
                                     : tr("This folder has no audio files."));
    m_hint->setVisible(entries.isEmpty());
    m_files->setVisible(!entries.isEmpty());
    const QString cleaned = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
    for (int i = 0; i < m_places->count(); ++i) {
        QListWidgetItem *place = m_places->item(i);
        // Follows the listed folder however it was reached. This emits no itemClicked, so
        // selecting a place here does not navigate.
        place->setSelected(!cleaned.isEmpty()
                           && services::samePath(place->data(PathRole).toString(), cleaned));
    }
    // Lowered before the calls below; syncTree() raises the flag again for its own changes.
    m_updating = false;
    fitNameColumn(m_files);
    syncTree();
    // Needed here because the currentItemChanged handler returned early for the changes made
    // above.
    updateButtons();
}

void MediaBrowserPanel::updateRow(int index)
{
    services::MediaBrowserService *browser = service();
    // The index is checked against both the rows and the entries, because the two can differ in
    // length while a new listing has not reached the rows.
    if (!browser || index < 0 || index >= m_files->topLevelItemCount() || index >= browser->entries().size())
        return;
    const services::MediaBrowserService::Entry &entry = browser->entries().at(index);
    QTreeWidgetItem *row = m_files->topLevelItem(index);
    // A result for a row that another listing has replaced meanwhile is not this row's.
    if (entry.isFolder || !entry.probed || row->data(NameColumn, PathRole).toString() != entry.path)
        return;
    const media::AudioFileInfo &info = entry.info;
    // An unreadable file keeps its row, with the reason as a tooltip and the duration, rate and
    // channels left blank.
    if (!info.valid) {
        row->setText(FormatColumn, tr("Not readable"));
        row->setToolTip(FormatColumn, info.error);
        row->setForeground(FormatColumn, Theme::color(Theme::warning));
        return;
    }
    // Durations of files carry no tempo: bars and beats read as plain time here.
    int format = timeFormat();
    if (format == int(core::TimeFormat::barsBeats))
        format = int(core::TimeFormat::decimal);
    // A rate of 0 or less is passed on as 1, so the time is never worked out with a zero rate.
    // 96000 frames at 48000 are two seconds.
    row->setText(DurationColumn,
                 core::formatTime(info.frames, info.sampleRate < 2 ? 1 : info.sampleRate, core::TimeFormat(format), {}));
    row->setText(RateColumn, sampleRateText(info.sampleRate));
    row->setText(ChannelsColumn, channelsText(info.channels));
    // Without a format name the short format is shown in capitals, "wav" as "WAV".
    const QString formatName = info.formatName.isEmpty() ? info.format.toUpper() : info.formatName;
    const QString depth = bitDepthText(info.bitsPerSample, media::isFloat(info.sampleType));
    // Without a bit depth the format name stands alone, with no leading space.
    row->setText(FormatColumn, depth.isEmpty() ? formatName : tr("%1 %2").arg(depth, formatName));
    row->setToolTip(FormatColumn, formatCodecText(info));
    fitNameColumn(m_files);
}

// Makes the tree follow the listed folder and never the reverse. It is called again as folders are
// read, since rows added above the current one can push it out of view.
void MediaBrowserPanel::syncTree()
{
    if (!m_folderModel)
        return;
    const Updating updating(m_updating);
    services::MediaBrowserService *browser = service();
    const QString folder = browser ? browser->folder() : QString();
    // The index is invalid for a folder the model cannot find; the selection is then cleared
    // rather than left on the previous folder.
    const QModelIndex index = folder.isEmpty() ? QModelIndex() : m_folderModel->index(folder);
    if (index.isValid()) {
        m_tree->setCurrentIndex(index);
        m_tree->scrollTo(index);
    } else {
        m_tree->clearSelection();
    }
}

// Works out every button from the current row and the service, so it can be called after any
// change and in any order. The widgets must have been built.
void MediaBrowserPanel::updateButtons()
{
    services::MediaBrowserService *browser = service();
    m_play->setEnabled(!currentFilePath().isEmpty());
    m_stop->setEnabled(browser && !browser->previewPath().isEmpty());
    const QString folder = browser ? browser->folder() : QString();
    // A root folder has no parent to go to.
    m_up->setEnabled(!folder.isEmpty() && !QDir(folder).isRoot());
    // The status line speaks of a preview, so its text goes once the service has none.
    if (browser && browser->previewPath().isEmpty() && !m_status->text().isEmpty())
        setStatus(QString());
}

void MediaBrowserPanel::syncToggles()
{
    services::Preferences *prefs = preferences();
    if (!prefs)
        return;
    // Keeps the toggled handlers from storing the values again and from restarting a running
    // preview.
    const Updating updating(m_updating);
    m_autoPlay->setChecked(prefs->browserAutoPlay());
    m_loop->setChecked(prefs->browserLoop());
}

void MediaBrowserPanel::play()
{
    services::MediaBrowserService *browser = service();
    const QString path = currentFilePath();
    if (path.isEmpty() || !browser)
        return;
    // Stands until previewStarted replaces it with the playing text or previewFailed clears it.
    setStatus(tr("Loading %1").arg(QFileInfo(path).fileName()));
    services::Preferences *prefs = preferences();
    // Without preferences the preview plays once.
    browser->preview(path, prefs && prefs->browserLoop());
    updateButtons();
}

void MediaBrowserPanel::stop()
{
    services::MediaBrowserService *browser = service();
    if (!browser)
        return;
    browser->stopPreview();
    setStatus(QString());
    updateButtons();
}

void MediaBrowserPanel::setStatus(const QString &text)
{
    m_status->setText(text);
}

// Empty for a folder as well as for no row, so play() and the Play button need only test for an
// empty path.
QString MediaBrowserPanel::currentFilePath() const
{
    const QTreeWidgetItem *row = m_files ? m_files->currentItem() : nullptr;
    if (!row || row->data(NameColumn, FolderRole).toBool())
        return {};
    return row->data(NameColumn, PathRole).toString();
}

// Takes every selected file, not just the current row. The result is empty when only folders are
// selected.
QList<DraggedItem> MediaBrowserPanel::draggedItems() const
{
    QList<DraggedItem> items;
    for (QTreeWidgetItem *row : m_files->selectedItems())
        if (!row->data(NameColumn, FolderRole).toBool())
            items.append({QStringLiteral("file"), row->data(NameColumn, PathRole).toString(), QString(), 0});
    return items;
}

} // namespace cv::ui::panels
