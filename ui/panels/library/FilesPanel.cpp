/*
 * Shows the session's open items in a tree and turns clicks, keys and drags on its rows into
 * actions on them. The widgets are built once in the constructor; connectServices then ties the
 * service signals to rebuild, which clears the tree, makes the rows anew and restores the
 * selection. Rows carry ids and paths as item data instead of pointers, so an action first looks
 * its open item up again through itemForRow. A flag held during a rebuild drops nested rebuilds
 * and silences the selection handler. Filtering, column widths and button states are derived from
 * the finished rows, so they are brought up to date last.
 */
#include "ui/panels/library/FilesPanel.h"

#include "core/TimeFormat.h"
#include "model/Session.h"
#include "model/SessionChange.h"
#include "model/SessionData.h"
#include "model/WaveData.h"
#include "model/WaveDocument.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/kit/SearchField.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeNotifier.h"
#include "ui/panels/framework/LibraryHeader.h"
#include "ui/panels/framework/PanelRegistry.h"
#include "ui/panels/framework/PanelWidgets.h"
#include "ui/panels/framework/ValueTexts.h"
#include "ui/panels/library/FilesPanelTree.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QSet>
#include <QToolButton>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <algorithm>

namespace cv::ui::panels {

namespace {

// Must equal the number of Column values. The heading labels and the width samples in build are
// lists of this length too, and a new column needs an entry in both.
constexpr int columnCount = 7;
// Below this much room the name column stops stretching and keeps this width, the other
// columns scrolling: the name is what tells the rows apart ("Song.cvaudio" from "Song_mixdown
// (2).wav"), where a few letters of it told none. The header's own fit keeps the same least
// width, or the two fits would take turns at the column.
constexpr int narrowNameWidth = 150;
// Pixels added to a column's measured text width, leaving room for the cell margins.
constexpr int columnPadding = 24;
// A filled circle, shown in the status column of an item with unsaved changes.
const QChar modifiedMark(0x25CF);

// Every row of the tree in tree order, children right after their parent.
QList<QTreeWidgetItem *> allRows(QTreeWidget *tree)
{
    // The iterator is given no flags, so rows hidden by the filter are in the list as well.
    // Callers get a list of pointers that holds good until the tree is next cleared.
    QList<QTreeWidgetItem *> rows;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        rows.append(*it);
    return rows;
}

// Serves as the tooltip of a row; an empty path stands for audio or a session that has no file
// yet.
QString nativeOrUnsaved(const QString &path)
{
    return path.isEmpty() ? FilesPanel::tr("Not saved yet") : QDir::toNativeSeparators(path);
}

// The tempo of a session's first tempo event, 120 bpm in 4/4 without one.
core::Tempo sessionTempo(const model::SessionData &data)
{
    if (data.settings.tempo.isEmpty())
        return {};
    const model::TempoEvent &first = data.settings.tempo.front();
    return {first.bpm, first.beatsPerBar, first.beatUnit};
}

QString durationText(core::Frames frames, int rate, int timeFormat, const core::Tempo &tempo)
{
    // The rate is raised to at least 1, so a zero or negative rate from the data does not reach
    // the time formatting.
    return core::formatTime(frames, std::max(rate, 1), core::TimeFormat(timeFormat), tempo);
}

} // namespace

// The registration is dereferenced at once, so an entry named "files" has to exist in the panel
// registry before this panel is created.
FilesPanel::FilesPanel(QObject *parent)
    : PanelBase(*findPanelRegistration(QStringLiteral("files")), parent)
{
    setContentWidget(build());
}

QWidget *FilesPanel::build()
{
    // Made without a parent; the constructor passes the finished widget on to setContentWidget.
    auto *content = new QWidget();
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    auto *top = new QHBoxLayout();
    top->setSpacing(2);
    m_openButton = makeToolButton(QStringLiteral("folder-open"), tr("Open"), tr("Open files"),
                                  QStringLiteral("filesOpen"), content);
    m_importButton = makeToolButton(QStringLiteral("import"), tr("Import"),
                                    tr("Import files into the session without placing them"),
                                    QStringLiteral("filesImport"), content);
    m_newButton = makeToolButton(QStringLiteral("plus"), tr("New"), tr("New audio file or multitrack session"),
                                 QStringLiteral("filesNew"), content);
    m_closeButton = makeToolButton(QStringLiteral("close"), tr("Close"), tr("Close the selected files"),
                                   QStringLiteral("filesClose"), content);
    m_revealButton = makeToolButton(QStringLiteral("folder"), tr("Reveal"), tr("Show in File Manager"),
                                    QStringLiteral("filesReveal"), content);
    for (QToolButton *button : {m_openButton, m_importButton, m_newButton, m_closeButton, m_revealButton})
        top->addWidget(button);
    top->addSpacing(4);
    m_search = new SearchField(content);
    m_search->setObjectName(QStringLiteral("filesSearch"));
    m_search->setPlaceholder(tr("Search"));
    m_search->setMinimumWidth(60);
    top->addWidget(m_search, 1);
    layout->addLayout(top);

    m_hint = makeHintLabel(tr("Nothing is open. Open files, or create a new audio file or multitrack session."),
                           QStringLiteral("filesHint"), content);
    layout->addWidget(m_hint);

    m_tree = new FilesPanelTree(content);
    m_tree->setObjectName(QStringLiteral("filesList"));
    m_tree->setColumnCount(columnCount);
    m_tree->setHeaderLabels({tr("Name"), tr("Status"), tr("Duration"), tr("Sample Rate"), tr("Channels"),
                             tr("Bit Depth"), tr("Format")});
    m_tree->setMinimumHeight(60);
    m_tree->setIndentation(14);
    setupLibraryHeader(m_tree, narrowNameWidth);
    QHeaderView *header = m_tree->header();
    // The spare width belongs to the name column, which fitColumns stretches. A stretching last
    // section would compete with it.
    header->setStretchLastSection(false);
    // One long sample text per column, in Column order, such as "192000 Hz" for the rate and "8
    // channels" for the channels. The first is empty because the name column is sized by
    // fitColumns instead.
    const QStringList samples{QString(),           tr("Missing"),        QStringLiteral("0:00:00.000"),
                              sampleRateText(192000), channelsText(8), bitDepthText(32, true),
                              QStringLiteral("FLAC")};
    const QFontMetrics metrics(header->font());
    // A column starts as wide as its sample or its heading, whichever is wider, plus the padding:
    // a sample of 70 pixels under a heading of 60 gives 94. Interactive mode lets the user drag it
    // from there.
    for (int column = 1; column < columnCount; ++column) {
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        const int sample = metrics.horizontalAdvance(samples.at(column));
        const int label = metrics.horizontalAdvance(m_tree->headerItem()->text(column));
        header->resizeSection(column, std::max(sample, label) + columnPadding);
    }
    layout->addWidget(m_tree, 1);
    fitColumns();

    m_tree->setDragItemsProvider([this] { return draggedItems(); });
    // Lets eventFilter see the tree's resize and key events before the tree handles them.
    m_tree->installEventFilter(this);

    connect(m_openButton, &QToolButton::clicked, this, &FilesPanel::openFiles);
    connect(m_importButton, &QToolButton::clicked, this, &FilesPanel::importFiles);
    connect(m_newButton, &QToolButton::clicked, this, &FilesPanel::showNewMenu);
    connect(m_closeButton, &QToolButton::clicked, this, &FilesPanel::closeSelected);
    connect(m_revealButton, &QToolButton::clicked, this, &FilesPanel::revealSelected);
    connect(m_search, &SearchField::searchChanged, this, [this](const QString &text) {
        m_filter = text.trimmed();
        applyFilter();
    });
    // Clearing the tree and selecting rows again emit this signal many times over. Those are
    // ignored during a rebuild, which updates the buttons itself when it is done.
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!m_rebuilding)
            updateButtons();
    });
    // The double click's own handling ends before the row is acted on, and the row is found
    // again by its key, since acting may rebuild the tree.
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *row) {
        const QString key = rowKey(row);
        QMetaObject::invokeMethod(this, [this, key] {
            for (QTreeWidgetItem *candidate : allRows(m_tree)) {
                if (rowKey(candidate) == key) {
                    activateRow(candidate);
                    return;
                }
            }
        }, Qt::QueuedConnection);
    });
    connect(m_tree, &QTreeWidget::customContextMenuRequested, this, &FilesPanel::showContextMenu);
    // The rows hold the theme's colours (the active row, missing media) as they were made.
    connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, &FilesPanel::rebuild);

    // Hidden until a rebuild finds an open item; the hint takes its place meanwhile.
    m_tree->hide();
    return content;
}

// A medium has an empty item id, so medium 7 becomes "media||7", while an open item ends in "|0".
// No row gives an empty key, which rebuild reads as having no current row.
QString FilesPanel::rowKey(const QTreeWidgetItem *row)
{
    if (!row)
        return {};
    return row->data(0, KindRole).toString() + QLatin1Char('|') + row->data(0, ItemIdRole).toString()
         + QLatin1Char('|') + QString::number(row->data(0, MediaIdRole).toULongLong());
}

void FilesPanel::connectServices()
{
    services::Session *session = m_services.session;
    if (!session)
        return;
    // The flag keeps a second call from connecting the same signals twice, which would run rebuild
    // twice for one event.
    if (!m_connected) {
        connect(session, &services::Session::itemOpened, this, &FilesPanel::rebuild);
        connect(session, &services::Session::itemClosed, this, &FilesPanel::rebuild);
        connect(session, &services::Session::itemSaved, this, &FilesPanel::rebuild);
        m_connected = true;
    }
    // Remembers the session for later inserts. When there is none at this moment the earlier one
    // stays, and the QPointer turns null by itself once that item is destroyed.
    if (services::SessionItem *item = sessionItem())
        m_insertTarget = item;
}

void FilesPanel::refresh()
{
    rebuild();
}

void FilesPanel::rebuild()
{
    // A signal that arrives while rows are being made must not start a second clear under the
    // first one.
    if (!m_tree || m_rebuilding)
        return;
    m_rebuilding = true;
    // The items outlive their rows, so their connections do not end with clear(). Left in place,
    // they would pile up and one change would trigger more rebuilds after each pass.
    for (const QMetaObject::Connection &connection : std::as_const(m_rowConnections))
        disconnect(connection);
    m_rowConnections.clear();

    // The keys have to be read before clear(), which deletes the rows and their data with them.
    QSet<QString> selectedKeys;
    for (QTreeWidgetItem *row : m_tree->selectedItems())
        selectedKeys.insert(rowKey(row));
    const QString currentKey = rowKey(m_tree->currentItem());
    m_tree->clear();

    const int format = timeFormat();
    services::Session *session = m_services.session;
    // Without a session the list is empty and the tree gives way to the hint.
    const QList<services::OpenItem *> items = session ? session->items() : QList<services::OpenItem *>();
    services::OpenItem *active = session ? session->activeItem() : nullptr;
    for (services::OpenItem *item : items)
        addItemRow(item, active, format);

    QTreeWidgetItem *current = nullptr;
    // Matching goes by key because the old row pointers are gone. A key whose item has been closed
    // finds no row and is simply dropped.
    for (QTreeWidgetItem *row : allRows(m_tree)) {
        const QString key = rowKey(row);
        if (selectedKeys.contains(key))
            row->setSelected(true);
        if (!current && !currentKey.isEmpty() && key == currentKey)
            current = row;
    }
    // NoUpdate moves the current row for keyboard use without touching the selection restored just
    // above.
    if (current)
        m_tree->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);

    // Lowered after the selection is back, so the handler in build has not reacted to any
    // half-restored state.
    m_rebuilding = false;
    m_hint->setVisible(items.isEmpty());
    m_tree->setVisible(!items.isEmpty());
    applyFilter();
    fitNameColumn(m_tree);
    fitColumns();
    updateButtons();
}

// Fills one top-level row and connects the signals that make it out of date. Each connection goes
// into m_rowConnections, or the next rebuild could not remove it. The texts that depend on the
// item's data stay empty when it has no document or session model.
void FilesPanel::addItemRow(services::OpenItem *item, services::OpenItem *active, int timeFormat)
{
    auto *row = new QTreeWidgetItem(m_tree);
    const QString path = item->filePath();
    row->setText(NameColumn, item->displayName());
    row->setData(0, KindRole, item->kind() == services::OpenItem::Kind::Wave ? QStringLiteral("wave")
                                                                             : QStringLiteral("session"));
    row->setData(0, ItemIdRole, item->id());
    row->setData(0, MediaIdRole, QVariant::fromValue<qulonglong>(0));
    row->setData(0, PathRole, path);
    row->setData(0, ActiveRole, item == active);
    if (item == active) {
        QFont font = row->font(NameColumn);
        font.setWeight(QFont::Bold);
        row->setFont(NameColumn, font);
        row->setForeground(NameColumn, Theme::color(Theme::textBright));
    }
    // Collected in parts and joined at the end, since the session branch may add one more. A
    // modified, busy session lacking two files shows the circle, "Busy" and "2 missing", separated
    // by spaces.
    QStringList status;
    if (item->isModified())
        status.append(QString(modifiedMark));
    if (item->isBusy())
        status.append(tr("Busy"));

    // Both signals must have the same member type, or the braced list would not compile.
    for (auto signal : {&services::OpenItem::modifiedChanged, &services::OpenItem::busyChanged})
        m_rowConnections.append(connect(item, signal, this, &FilesPanel::rebuild));
    m_rowConnections.append(connect(item, &services::OpenItem::filePathChanged, this, &FilesPanel::rebuild));

    if (auto *wave = qobject_cast<services::WaveItem *>(item)) {
        row->setIcon(NameColumn, Theme::icon(QStringLiteral("file-audio")));
        if (model::WaveDocument *document = wave->document()) {
            // The shared pointer keeps this state of the data alive while the texts are taken from
            // it.
            const std::shared_ptr<const model::WaveData> data = document->data();
            row->setText(DurationColumn, durationText(data->length(), data->sampleRate, timeFormat, {}));
            row->setText(RateColumn, sampleRateText(data->sampleRate));
            row->setText(ChannelsColumn, channelsText(int(data->lanes.size())));
            // Floating-point samples read as "32-bit float" whatever bitDepth holds; the stored
            // depth counts for the others.
            row->setText(DepthColumn, data->floatSamples ? bitDepthText(32, true) : bitDepthText(data->bitDepth, false));
            m_rowConnections.append(connect(document, &model::WaveDocument::changed, this,
                                            [this](const model::WaveChange &change) {
                // Rebuilding replaces the whole tree, so changes that touch none of these are
                // passed over. A reset or a cancelled gesture rebuilds whatever its flags say.
                if (change.audioChanged || change.formatChanged || change.kind == model::WaveChange::Reset
                    || change.kind == model::WaveChange::GestureCancelled)
                    rebuild();
            }));
        }
        // An item whose source info gives no container or codec text is labelled as a new file.
        const QString format = formatCodecText(wave->sourceInfo());
        row->setText(FormatColumn, format.isEmpty() ? tr("New file") : format);
    } else if (auto *sessionItem = qobject_cast<services::SessionItem *>(item)) {
        row->setIcon(NameColumn, Theme::icon(QStringLiteral("file-session")));
        if (model::Session *model = sessionItem->session()) {
            const std::shared_ptr<const model::SessionData> data = model->data();
            const int rate = data->settings.sampleRate;
            // Tempo is passed along because a session's length may be displayed in bars and beats.
            // For the same reason a tempo change is among those that rebuild below.
            row->setText(DurationColumn, durationText(data->length(), rate, timeFormat, sessionTempo(*data)));
            row->setText(RateColumn, sampleRateText(rate));
            row->setText(ChannelsColumn, channelsText(data->settings.masterChannels.channels));
            // A session depth of 32 means float: 32 gives "32-bit float" and 24 gives "24-bit".
            row->setText(DepthColumn, bitDepthText(data->settings.bitDepth, data->settings.bitDepth == 32));
            m_rowConnections.append(connect(model, &model::Session::changed, this,
                                            [this](const model::SessionChange &change) {
                if (!change.mediaChanged.isEmpty() || change.infoChanged || change.settingsChanged
                    || change.tempoChanged || !change.clips.isEmpty() || change.kind == model::SessionChange::Reset
                    || change.kind == model::SessionChange::GestureCancelled)
                    rebuild();
            }));
        }
        row->setText(FormatColumn, tr("Multitrack session"));
        const qsizetype missing = sessionItem->missingMedia().size();
        if (missing > 0)
            status.append(countText(missing, tr("%1 missing"), tr("%1 missing")));
        m_rowConnections.append(
            connect(sessionItem, &services::SessionItem::mediaStatusChanged, this, &FilesPanel::rebuild));
        // Media are listed under the active session alone, which keeps the rows of two sessions'
        // media from standing in the tree together.
        if (item == active) {
            addMediaRows(row, sessionItem, timeFormat);
            row->setExpanded(true);
        }
    }

    row->setText(StatusColumn, status.join(QLatin1Char(' ')));
    const QString tip = nativeOrUnsaved(path);
    // The path goes on every column first; the status column's own tip for modified items must
    // follow, or it would be overwritten.
    for (int column = 0; column < columnCount; ++column)
        row->setToolTip(column, tip);
    if (item->isModified())
        row->setToolTip(StatusColumn, tr("Modified since the last save"));
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    row->setTextAlignment(StatusColumn, Qt::AlignCenter);
    for (int column : {DurationColumn, RateColumn, ChannelsColumn, DepthColumn})
        row->setTextAlignment(column, right);
    // Setting the flags replaces the default ones, which include dropping, so nothing can be
    // dropped onto a row.
    row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled);
}

// Adds a child row per medium. A medium of Block kind has no path: it is named by its id, as in
// "Unsaved audio 7", its tip says it is not saved yet, and activateRow answers with a message
// instead of opening it. The bit depth column stays empty for media.
void FilesPanel::addMediaRows(QTreeWidgetItem *parent, services::SessionItem *item, int timeFormat)
{
    model::Session *model = item->session();
    if (!model)
        return;
    // Media carry no tempo of their own; bars and beats would be the session's, not theirs.
    const int format = timeFormat == int(core::TimeFormat::barsBeats) ? int(core::TimeFormat::decimal) : timeFormat;
    const std::shared_ptr<const model::SessionData> data = model->data();
    const QColor warning = Theme::color(Theme::warning);
    for (const model::MediaRef &media : data->media) {
        auto *row = new QTreeWidgetItem(parent);
        const bool block = media.kind == model::MediaKind::Block;
        const QString path = block ? QString() : media.path;
        const bool missing = item->missingMedia().contains(media.id);
        row->setText(NameColumn, block ? tr("Unsaved audio %1").arg(media.id) : QFileInfo(media.path).fileName());
        row->setData(0, KindRole, QStringLiteral("media"));
        row->setData(0, ItemIdRole, QString());
        row->setData(0, MediaIdRole, QVariant::fromValue<qulonglong>(media.id));
        row->setData(0, PathRole, path);
        row->setData(0, ActiveRole, false);
        row->setIcon(NameColumn, Theme::icon(missing ? QStringLiteral("warning") : QStringLiteral("waveform")));
        // Length is counted at the medium's own rate, not the session's: 96000 frames at 48000
        // last two seconds. An unknown rate leaves both the duration and the rate blank.
        if (media.sampleRate > 0)
            row->setText(DurationColumn, durationText(media.frames, media.sampleRate, format, {}));
        row->setText(RateColumn, sampleRateText(media.sampleRate));
        row->setText(ChannelsColumn, channelsText(media.channels));
        row->setText(FormatColumn, block ? tr("Rendered") : QFileInfo(media.path).suffix().toUpper());
        const QString tip = nativeOrUnsaved(path);
        for (int column = 0; column < columnCount; ++column)
            row->setToolTip(column, tip);
        // Comes after the common tooltips, because the status column's relink advice replaces the
        // path there. MissingRole is set on these rows and left unset on the others.
        if (missing) {
            row->setData(0, MissingRole, true);
            row->setText(StatusColumn, tr("Missing"));
            row->setToolTip(StatusColumn, tr("The file is not where the session expects it. Right-click to relink."));
            row->setForeground(NameColumn, warning);
            row->setForeground(StatusColumn, warning);
        }
        row->setTextAlignment(StatusColumn, Qt::AlignCenter);
        for (int column : {DurationColumn, RateColumn, ChannelsColumn, DepthColumn})
            row->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
        row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled);
    }
}

// Hides rows instead of removing them, so a changed search text needs no rebuild. Rebuild calls
// this again because fresh rows start out visible.
void FilesPanel::applyFilter()
{
    if (!m_tree)
        return;
    // An empty filter matches everything; otherwise the name has to contain the text, in upper or
    // lower case.
    const auto matches = [this](const QTreeWidgetItem *row) {
        return m_filter.isEmpty() || row->text(NameColumn).contains(m_filter, Qt::CaseInsensitive);
    };
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *top = m_tree->topLevelItem(i);
        bool anyChild = false;
        for (int c = 0; c < top->childCount(); ++c) {
            QTreeWidgetItem *child = top->child(c);
            const bool match = matches(child);
            child->setHidden(!match);
            anyChild = anyChild || match;
        }
        // A parent stays visible for the sake of a matching child, since hiding it would hide the
        // child too. With "drum" typed, a session "Song" holding "drums.wav" and "bass.wav" shows
        // itself and the first medium. The reverse does not hold: a matching session does not
        // bring its media along.
        top->setHidden(!matches(top) && !anyChild);
    }
}

// Switches the name column between filling the spare width and a fixed one. With the other columns
// at 500 pixels, a viewport of 700 leaves 200 and the name stretches; a viewport of 600 leaves
// 100, so the name takes 150 and the tree scrolls sideways.
void FilesPanel::fitColumns()
{
    if (!m_tree)
        return;
    QHeaderView *header = m_tree->header();
    int others = 0;
    for (int column = 1; column < columnCount; ++column)
        if (!header->isSectionHidden(column))
            others += header->sectionSize(column);
    if (m_tree->viewport()->width() - others >= narrowNameWidth) {
        header->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
        return;
    }
    // Already fixed, so the width is left alone; setting it again on each resize would undo what
    // the user dragged.
    if (header->sectionResizeMode(NameColumn) == QHeaderView::Interactive)
        return;
    header->setSectionResizeMode(NameColumn, QHeaderView::Interactive);
    header->resizeSection(NameColumn, narrowNameWidth);
}

// Closing needs a selected row that stands for an open item, whereas revealing accepts any
// selected row with a path, media included.
void FilesPanel::updateButtons()
{
    if (!m_tree)
        return;
    m_closeButton->setEnabled(!selectedItems().isEmpty());
    bool anyPath = false;
    for (QTreeWidgetItem *row : m_tree->selectedItems())
        anyPath = anyPath || !row->data(0, PathRole).toString().isEmpty();
    m_revealButton->setEnabled(anyPath);
    // The import button names what it will do, which depends on whether there is a session to
    // import into. The accessible name follows the tooltip so that screen readers hear the same.
    const QString tip = sessionItem() ? tr("Import files into the session without placing them") : tr("Open files");
    m_importButton->setToolTip(tip);
    m_importButton->setAccessibleName(tip);
}

bool FilesPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (m_tree && watched == m_tree) {
        if (event->type() == QEvent::Resize) {
            // The filter runs before the tree has handled its resize, when the viewport still has
            // the old width. Queueing the fit lets it measure the new one.
            QMetaObject::invokeMethod(this, &FilesPanel::fitColumns, Qt::QueuedConnection);
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            // Return acts on the current row, not on the whole selection. Reporting the key as
            // handled keeps the tree from acting on it as well.
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_tree->currentItem()) {
                activateRow(m_tree->currentItem());
                return true;
            }
        }
    }
    return PanelBase::eventFilter(watched, event);
}

// An open item's row makes that item the active one. Any other row falls through to its path: a
// medium is opened as a file, and so is an item that has been closed since the row was made.
void FilesPanel::activateRow(QTreeWidgetItem *row)
{
    services::Session *session = m_services.session;
    if (!row || !session)
        return;
    if (services::OpenItem *item = itemForRow(row)) {
        session->setActiveItem(item);
        return;
    }
    const QString path = row->data(0, PathRole).toString();
    if (path.isEmpty()) {
        showMessage(tr("This audio has not been saved as a file yet."));
        return;
    }
    reportResult(session->open(path));
}

QList<services::OpenItem *> FilesPanel::selectedItems() const
{
    QList<services::OpenItem *> items;
    if (!m_tree)
        return items;
    // Walking the top level by index gives row order and leaves out media rows, which are
    // children.
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = m_tree->topLevelItem(i);
        if (!row->isSelected())
            continue;
        if (services::OpenItem *item = itemForRow(row))
            items.append(item);
    }
    return items;
}

// Looks the id up in the session's present list on each call, so a row left from a closed item
// gives null instead of a dangling pointer. Media are turned away first because their item id is
// empty.
services::OpenItem *FilesPanel::itemForRow(const QTreeWidgetItem *row) const
{
    services::Session *session = m_services.session;
    if (!row || !session || row->data(0, KindRole).toString() == QLatin1String("media"))
        return nullptr;
    const QString id = row->data(0, ItemIdRole).toString();
    for (services::OpenItem *item : session->items())
        if (item->id() == id)
            return item;
    return nullptr;
}

QList<DraggedItem> FilesPanel::draggedItems() const
{
    QList<DraggedItem> items;
    if (!m_tree)
        return items;
    for (QTreeWidgetItem *row : allRows(m_tree)) {
        if (!row->isSelected())
            continue;
        // Media are included here, unlike in selectedItems. The receiver can tell them apart by
        // kind: a medium comes with an empty item id and its own media id, an open item with its
        // id and a media id of 0.
        items.append({row->data(0, KindRole).toString(), row->data(0, PathRole).toString(),
                      row->data(0, ItemIdRole).toString(), core::Id(row->data(0, MediaIdRole).toULongLong())});
    }
    return items;
}

} // namespace cv::ui::panels
