/*
 * Shows the undo steps of the active item as a list and moves through them. Commands go through
 * withItemModel to the wave document or, without one, to the session model; the model's
 * undoStateChanged leads back to refresh, which reads the texts and the index anew. The rows are
 * rebuilt only when their texts differ from the ones last shown, while fonts, colours and buttons
 * are set on each refresh. Commands do nothing while the item is busy.
 */
#include "ui/panels/library/HistoryPanel.h"

#include "ui/kit/Theme.h"
#include "ui/kit/ThemeNotifier.h"
#include "ui/panels/framework/PanelDialogs.h"
#include "ui/panels/framework/PanelRegistry.h"
#include "ui/panels/framework/PanelWidgets.h"
#include "ui/panels/library/ItemModel.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace cv::ui::panels {

// The registration is dereferenced at once, so "history" must be registered before a panel is
// made.
HistoryPanel::HistoryPanel(QObject *parent)
    : PanelBase(*findPanelRegistration(QStringLiteral("history")), parent)
{
}

void HistoryPanel::createContent()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    m_undo = makeToolButton(QStringLiteral("undo"), tr("Undo"), tr("Undo"), QStringLiteral("historyUndo"), content);
    m_redo = makeToolButton(QStringLiteral("redo"), tr("Redo"), tr("Redo"), QStringLiteral("historyRedo"), content);
    m_clear = makeToolButton(QStringLiteral("trash"), tr("Clear"), tr("Clear History"), QStringLiteral("historyClear"),
                             content);
    buttons->addWidget(m_undo);
    buttons->addWidget(m_redo);
    buttons->addStretch(1);
    buttons->addWidget(m_clear);
    layout->addLayout(buttons);

    m_hint = makeHintLabel(tr("Open a file or a session to see its history."), QStringLiteral("historyHint"), content);
    layout->addWidget(m_hint);

    m_list = new QListWidget(content);
    m_list->setObjectName(QStringLiteral("historyList"));
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setMinimumHeight(60);
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_list, 1);

    connect(m_undo, &QToolButton::clicked, this, &HistoryPanel::undo);
    connect(m_redo, &QToolButton::clicked, this, &HistoryPanel::redo);
    connect(m_clear, &QToolButton::clicked, this, &HistoryPanel::clearHistory);
    // The jump waits for the next turn of the event loop: the list is rebuilt by it, and
    // the click that asked for it is still being handled by that list.
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        // The row number is taken now and passed on by value, because the item pointer would
        // dangle once the list has been rebuilt.
        const int row = m_list->row(item);
        QMetaObject::invokeMethod(this, [this, row] { jumpTo(row); }, Qt::QueuedConnection);
    });
    // Emptying the shown texts makes refresh build the rows again under the new theme, although
    // the steps are the same.
    connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this] {
        m_shownTexts.clear();
        refresh();
    });

    setContentWidget(content);
}

QStringList HistoryPanel::stepTexts() const
{
    return withItemModel(document(), sessionModel(), QStringList(), [](auto *model) { return model->historyTexts(); });
}

// Without a model this is -1, which leaves no row current and keeps Undo and Redo disabled.
int HistoryPanel::currentIndex() const
{
    return withItemModel(document(), sessionModel(), -1, [](auto *model) { return model->historyIndex(); });
}

void HistoryPanel::connectServices()
{
    if (model::WaveDocument *doc = document())
        m_itemConnections.append(connect(doc, &model::WaveDocument::undoStateChanged, this, &HistoryPanel::refresh));
    if (model::Session *multitrack = sessionModel())
        m_itemConnections.append(connect(multitrack, &model::Session::undoStateChanged, this, &HistoryPanel::refresh));
    // Another item may have the same step texts; the emptied copy makes the next refresh rebuild
    // the list for it anyway.
    m_shownTexts.clear();
}

void HistoryPanel::refresh()
{
    // The list exists only after createContent, and a refresh before that has nothing to fill.
    if (!m_list)
        return;
    const bool hasItem = !m_activeItem.isNull();
    QStringList texts = stepTexts();
    const int current = currentIndex();
    // The model names the first step of an opened session as it names a file's, "Open": a
    // session's list says what was opened.
    const bool sessionOpening = !waveItem() && !texts.isEmpty()
                                && texts.first() == QCoreApplication::translate("cv::model::Session", "Open");
    // An empty first text is replaced for files and sessions alike; a session's "Open" becomes
    // "Open Session".
    if (hasItem && !texts.isEmpty() && (texts.first().isEmpty() || sessionOpening))
        texts.first() = waveItem() ? tr("Open") : tr("Open Session");

    m_refreshing = true;
    // Moving the current step leaves the texts alone, so undo and redo only restyle the rows and
    // the list is not emptied under the user.
    if (texts != m_shownTexts || m_list->count() != texts.size()) {
        m_list->clear();
        m_list->addItems(texts);
        m_shownTexts = texts;
    }
    const QFont base = m_list->font();
    QFont bold = base;
    bold.setWeight(QFont::Bold);
    QFont italic = base;
    italic.setItalic(true);
    // With five rows and a current index of 2, rows 0 and 1 are plain, row 2 is bold, and rows 3
    // and 4 are italic and carry UndoneRole.
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem *row = m_list->item(i);
        row->setData(UndoneRole, i > current);
        if (i == current) {
            row->setFont(bold);
            row->setForeground(Theme::color(Theme::textBright));
        } else if (i < current) {
            row->setFont(base);
            row->setForeground(Theme::color(Theme::text));
        } else {
            row->setFont(italic);
            row->setForeground(Theme::color(Theme::textDisabled));
        }
    }
    if (current >= 0 && current < m_list->count()) {
        m_list->setCurrentRow(current);
        m_list->scrollToItem(m_list->item(current));
    }
    m_refreshing = false;

    // Row 0 is the state as opened, so Undo needs an index above 0. With three steps and index 2,
    // Redo is off, as 2 is already the last row; Clear needs at least one step besides the first.
    const bool usable = hasItem && !isItemBusy();
    m_hint->setVisible(!hasItem);
    m_list->setVisible(hasItem);
    m_list->setEnabled(usable);
    m_undo->setEnabled(usable && current > 0);
    m_redo->setEnabled(usable && current >= 0 && current < texts.size() - 1);
    m_clear->setEnabled(usable && texts.size() > 1);
}

// Does not refresh by itself: connectServices ties the model's undoStateChanged to refresh.
void HistoryPanel::undo()
{
    if (!isItemBusy())
        withItemModel(document(), sessionModel(), [](auto *model) { model->undo(); });
}

void HistoryPanel::redo()
{
    if (!isItemBusy())
        withItemModel(document(), sessionModel(), [](auto *model) { model->redo(); });
}

void HistoryPanel::jumpTo(int row)
{
    // The call from a click arrives one event loop turn late, so the item may have become busy
    // since. A click on the current row changes nothing.
    if (m_refreshing || isItemBusy() || row < 0 || row == currentIndex())
        return;
    withItemModel(document(), sessionModel(), [row](auto *model) { model->setHistoryIndex(row); });
    refresh();
}

void HistoryPanel::clearHistory()
{
    if (!m_activeItem || isItemBusy())
        return;
    const QPointer<services::OpenItem> item = m_activeItem;
    // The answer is the index of the button in the list given here: 0 is Clear History, and
    // anything else leaves the history alone.
    const int answer = messageDialog(
        dialogParent(), tr("Clear History"),
        tr("Clear the history of \"%1\"? The file stays as it is now; the steps can no longer be undone.")
            .arg(item->displayName()),
        {tr("Clear History"), tr("Cancel")});
    // The question may have been open while the item closed, changed places or started work.
    if (answer != 0 || !item || item != m_activeItem || isItemBusy())
        return;
    withItemModel(document(), sessionModel(), [](auto *model) { model->clearHistory(); });
    refresh();
}

} // namespace cv::ui::panels
