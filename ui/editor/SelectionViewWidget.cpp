/*
 * Shows start, end and duration of the active item's selection and of the visible range in six
 * line edits, and writes typed times back. The fields hold no state of their own: bind connects
 * the hub's signals once, bindItem moves the item's connections whenever another item becomes
 * active, and each of these signals ends in refresh, which reads everything anew. commitField
 * takes the other direction, from text to the selection, the view and the play position, and then
 * refreshes as well. A field's modified flag links the two: while it is set on the focused field,
 * refresh leaves the text alone, so it has to be cleared before a refresh that should replace what
 * was typed.
 */
#include "ui/editor/SelectionViewWidget.h"

#include "model/Session.h"
#include "model/SessionData.h"
#include "model/SessionSelection.h"
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/editor/Hub.h"
#include "ui/editor/Transport.h"
#include "ui/editor/WaveView.h"
#include "ui/kit/SharedNames.h"
#include "ui/kit/Theme.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>
#include <cmath>
#include <utility>

namespace cv::ui::editor {

namespace {

// In the order of the Field enum, whose values index this table and m_fields.
constexpr const char *fieldNames[] = {
    "editor.selection.start", "editor.selection.end", "editor.selection.duration",
    "editor.view.start",      "editor.view.end",      "editor.view.duration",
};

// The frames the view shows: its left edge to its right edge, cut at the document's end.
std::pair<qint64, qint64> visibleFrames(const ViewRange &range)
{
    // Both edges are rounded on their own, and the duration shown is the difference of the rounded
    // values, so the three fields always add up.
    const qint64 start = qint64(std::llround(range.startFrame));
    const qint64 end = std::min(range.length, qint64(std::llround(range.startFrame + range.width * range.framesPerPixel)));
    return {start, end};
}

constexpr int leastFieldWidth = 64;

// The width at which the field shows the text whole, and so from its start: the text's
// advance, the pixel Qt adds to it, the margin of 2 pixels Qt keeps on either side, the
// field's text margins and the frame its style draws around them.
int fieldWidthFor(const QLineEdit *field, const QString &text)
{
    QStyleOptionFrame option;
    option.initFrom(field);
    // The 1000 pixels are only a measuring width: what the style takes off for the contents is the
    // frame, whatever the size.
    option.rect = QRect(0, 0, 1000, field->height());
    // A field without a frame must report a line width of 0, or the style would count a border
    // that is not there.
    option.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
    option.state |= QStyle::State_Sunken;
    const int frame = option.rect.width()
                      - field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field).width();
    const QMargins margins = field->textMargins();
    return field->fontMetrics().horizontalAdvance(text) + 1 + 2 * 2 + margins.left() + margins.right() + frame;
}

} // namespace

SelectionViewWidget::SelectionViewWidget(Hub *hub, QWidget *parent)
    : QWidget(parent)
    , m_hub(hub)
{
    setObjectName(QStringLiteral("editor.selectionViewPanel"));
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(4, 2, 4, 2);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(2);
    const QString headings[] = {tr("Start"), tr("End"), tr("Duration")};
    for (int column = 0; column < 3; ++column) {
        auto *label = new QLabel(headings[column], this);
        label->setFont(Theme::smallFont());
        grid->addWidget(label, 0, column + 1);
    }
    grid->addWidget(new QLabel(tr("Selection"), this), 1, 0);
    grid->addWidget(new QLabel(tr("View"), this), 2, 0);
    for (int i = 0; i < FieldCount; ++i) {
        auto *field = new QLineEdit(this);
        field->setObjectName(QLatin1String(fieldNames[i]));
        field->setProperty(valueFieldProperty, true);
        field->setMinimumWidth(leastFieldWidth);
        // The index is captured by value, since the loop variable is gone when the signal arrives.
        connect(field, &QLineEdit::editingFinished, this, [this, i] { commitField(i); });
        field->installEventFilter(this);
        // Three fields to a row, after the heading row and the caption column: ViewEnd, index 4,
        // lands in row 2, column 2.
        grid->addWidget(field, 1 + i / 3, 1 + i % 3);
        m_fields[size_t(i)] = field;
    }
    // The empty row below takes the spare height and keeps the fields together at the top.
    grid->setRowStretch(3, 1);

    // The hub's services may not be there yet; then binding waits for contextReady. Without a hub
    // the fields stay unconnected.
    if (hub && hub->isAttached())
        bind();
    else if (hub)
        connect(hub, &Hub::contextReady, this, &SelectionViewWidget::bind);
}

bool SelectionViewWidget::eventFilter(QObject *watched, QEvent *event)
{
    // Qt offers a key as ShortcutOverride before it looks for a shortcut. Accepting that event
    // makes the key arrive at the field as a normal key press instead of running a command.
    const bool override = event->type() == QEvent::ShortcutOverride;
    if (!override && event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto found = std::find(m_fields.begin(), m_fields.end(), watched);
    const auto *key = static_cast<QKeyEvent *>(event);
    // With a modifier held the key keeps its usual meaning, shortcuts included.
    if (found == m_fields.end() || key->modifiers() != Qt::NoModifier)
        return QWidget::eventFilter(watched, event);
    // Keys that run commands elsewhere belong to the field while it has the focus: Space is
    // typed, and Escape leaves the field as it was and hands the keys back to the waveform.
    if (key->key() == Qt::Key_Space && override) {
        event->accept();
        return true;
    }
    if (key->key() != Qt::Key_Escape)
        return QWidget::eventFilter(watched, event);
    event->accept();
    // Escape passes through here twice, first as the override and then as the key press; only the
    // second one leaves the field.
    if (!override)
        leaveField(*found);
    return true;
}

void SelectionViewWidget::leaveField(QLineEdit *field)
{
    // Has to come first: with the flag set, refresh would keep the typed text, and an
    // editingFinished caused by the loss of focus would commit it.
    field->setModified(false);
    refresh();
    // Without a visible waveform there is nothing to hand the focus to, so the field just gives it
    // up.
    if (WaveView *view = m_hub ? m_hub->view() : nullptr; view && view->isVisible())
        view->setFocus(Qt::OtherFocusReason);
    else
        field->clearFocus();
}

void SelectionViewWidget::bind()
{
    connect(m_hub->services().session, &services::Session::activeItemChanged, this, &SelectionViewWidget::bindItem);
    connect(m_hub, &Hub::timeFormatChanged, this, &SelectionViewWidget::refresh);
    Transport *transport = m_hub->transport();
    // The transport reports changes while a file is active too, but none of the file's fields
    // depend on it, so those refreshes are skipped.
    const auto refreshWithoutFile = [this] {
        if (followsTransport())
            refresh();
    };
    connect(transport, &Transport::changed, this, refreshWithoutFile);
    connect(transport, &Transport::positionChanged, this, refreshWithoutFile);
    if (WaveView *view = m_hub->view()) {
        connect(view, &WaveView::viewChanged, this, &SelectionViewWidget::refresh);
        connect(view, &WaveView::itemChanged, this, &SelectionViewWidget::refresh);
    }
    // The item that is already active sends no signal, so it is picked up here.
    bindItem();
}

// Also true when no item is open.
bool SelectionViewWidget::followsTransport() const
{
    // A file's selection fields come from the file itself; a session's start follows the cursor.
    return m_hub && !m_hub->services().session->activeWaveItem();
}

void SelectionViewWidget::bindItem()
{
    // Drops every connection from the previous item's objects to this panel; otherwise an item in
    // the background would go on triggering refreshes, and returning to it would connect it twice.
    // A source that has been destroyed reads as null and took its connections with it.
    for (const QPointer<QObject> &source : {m_selectionSource, m_contentSource})
        if (source)
            disconnect(source, nullptr, this, nullptr);
    m_selectionSource = nullptr;
    m_contentSource = nullptr;
    services::Session *session = m_hub ? m_hub->services().session : nullptr;
    if (services::WaveItem *wave = session ? session->activeWaveItem() : nullptr) {
        m_selectionSource = wave->selection();
        m_contentSource = wave->document();
        connect(wave->selection(), &model::WaveSelection::changed, this, &SelectionViewWidget::refresh);
        // An edit can change the length, which limits the end of the visible range.
        connect(wave->document(), &model::WaveDocument::changed, this, &SelectionViewWidget::refresh);
    } else if (services::SessionItem *multitrack = session ? session->activeSessionItem() : nullptr) {
        m_selectionSource = multitrack->selection();
        m_contentSource = multitrack->session();
        connect(multitrack->selection(), &model::SessionSelection::timeRangeChanged, this,
                &SelectionViewWidget::refresh);
        connect(multitrack->session(), &model::Session::changed, this, &SelectionViewWidget::refresh);
    }
    // The new item sends nothing by itself, so its values are fetched at once.
    refresh();
}

void SelectionViewWidget::showField(int index, const QString &text, bool enabled, bool readOnly)
{
    QLineEdit *field = m_fields[size_t(index)];
    // Set even while the user is typing; only the text and the width wait.
    field->setEnabled(enabled);
    field->setReadOnly(readOnly);
    if (field->hasFocus() && field->isModified())
        return;
    // setText moves the cursor to the end and drops a selection within the field, so an unchanged
    // text is not set again.
    if (field->text() != text)
        field->setText(text);
    // At 64 pixels a narrow window's strip showed "):00.000", the time scrolled to its end:
    // the field keeps the width of the time it shows.
    field->setMinimumWidth(std::max(leastFieldWidth, fieldWidthFor(field, text)));
}

void SelectionViewWidget::refresh()
{
    if (!m_hub || !m_hub->isAttached() || !m_fields[0])
        return;
    services::Session *session = m_hub->services().session;
    // Expects SelectionStart or ViewStart as the first index and relies on start, end and duration
    // following each other in the enum.
    const auto showRange = [this](int first, qint64 start, qint64 end, bool readOnly) {
        showField(first, m_hub->formatTime(start), true, readOnly);
        showField(first + 1, m_hub->formatTime(end), true, readOnly);
        showField(first + 2, m_hub->formatTime(end - start), true, readOnly);
    };
    if (services::WaveItem *wave = session->activeWaveItem()) {
        const model::FrameRange selected = wave->selection()->state().range;
        showRange(SelectionStart, selected.start, selected.start + selected.length, false);
        const WaveView *view = m_hub->view();
        // During a change of items the view can still show the previous one. Its range would be
        // wrong for this file, so the view fields stay blank and read-only until they match.
        if (view && view->item() == wave) {
            const auto [start, end] = visibleFrames(view->range());
            showRange(ViewStart, start, end, false);
        } else {
            for (int i = ViewStart; i <= ViewDuration; ++i)
                showField(i, QString(), true, true);
        }
        return;
    }
    if (services::SessionItem *multitrack = session->activeSessionItem()) {
        const model::FrameRange selected = multitrack->selection()->timeRange();
        // An empty time range has no place of its own here; the cursor stands in as start and end.
        const qint64 start = selected.length > 0 ? selected.start : m_hub->transport()->cursor();
        showRange(SelectionStart, start, start + std::max<qint64>(selected.length, 0), false);
        // For a session the view row shows its whole length and cannot be edited.
        showRange(ViewStart, 0, multitrack->session()->data()->length(), true);
        return;
    }
    for (int i = 0; i < FieldCount; ++i)
        showField(i, QString(), false, false);
}

void SelectionViewWidget::commitField(int index)
{
    QLineEdit *field = m_fields[size_t(index)];
    if (!field || !m_hub)
        return;
    services::Session *session = m_hub->services().session;
    services::OpenItem *item = session ? session->activeItem() : nullptr;
    // Read before it is cleared: the flag tells typed text from a mere visit, and clearing it lets
    // the refresh calls below rewrite the field.
    const bool wasModified = field->isModified();
    field->setModified(false);
    // editingFinished also comes when the focus just moves on. Parsing the unchanged text then
    // could move the selection to the rounded time on display.
    if (!item || !wasModified || field->isReadOnly()) {
        refresh();
        return;
    }
    bool ok = false;
    const qint64 typed = m_hub->parseTime(field->text(), &ok);
    // Text that is no time, or a negative one, is dropped and the current value comes back.
    if (!ok || typed < 0) {
        refresh();
        return;
    }

    qint64 newStart = 0;
    if (services::SessionItem *multitrack = session->activeSessionItem()) {
        const model::FrameRange selected = multitrack->selection()->timeRange();
        const qint64 length = std::max<qint64>(selected.length, 0);
        // The same start that refresh displays, so that an edited end or duration counts from what
        // the user sees.
        const qint64 start = length > 0 ? selected.start : m_hub->transport()->cursor();
        const qint64 end = start + length;
        // The edges never cross. With 100 to 300 selected, a start of 500 gives an empty range at
        // 500, and an end of 50 an empty one at 50. A session's range is not cut at its length,
        // unlike a file's below.
        model::FrameRange next;
        if (index == SelectionStart)
            next = {typed, std::max(end, typed) - typed};
        else if (index == SelectionEnd)
            next = {std::min(start, typed), typed - std::min(start, typed)};
        else // the duration: a session's view fields are read-only
            next = {start, typed};
        multitrack->selection()->setTimeRange(next);
        newStart = next.start;
    } else if (services::WaveItem *wave = session->activeWaveItem()) {
        const qint64 length = wave->document()->length();
        const qint64 clipped = std::min(typed, length);
        if (index >= ViewStart) {
            if (WaveView *view = m_hub->view(); view && view->item() == wave) {
                // Typing an end or a duration keeps the left edge and moves the right one. An end
                // at or before the left edge and a duration of 0 change nothing, and the refresh
                // puts the old time back.
                const double from = view->range().startFrame;
                if (index == ViewStart)
                    view->scrollToFrame(double(typed));
                else if (index == ViewEnd && double(clipped) > from)
                    view->setVisibleRange(from, double(clipped));
                else if (index == ViewDuration && typed > 0)
                    view->setVisibleRange(from, from + double(typed));
            }
            // Returns before the locate below: changing the view does not move the play position.
            refresh();
            return;
        }
        const model::FrameRange selected = wave->selection()->state().range;
        const qint64 start = selected.start;
        const qint64 end = selected.start + selected.length;
        // As for a session, but kept within the file: with 100 to 300 selected in 1000 frames, a
        // duration of 5000 gives 100 to 1000, a length of 900.
        model::FrameRange next;
        if (index == SelectionStart)
            next = {clipped, std::max(end, clipped) - clipped};
        else if (index == SelectionEnd)
            next = {std::min(start, clipped), clipped - std::min(start, clipped)};
        else
            next = {start, std::min(start + typed, length) - start};
        wave->selection()->setRange(next);
        newStart = next.start;
    } else {
        refresh();
        return;
    }
    // Must come before the refresh: with an empty session range the start field is read from the
    // cursor, so a typed start shows up only once the transport has moved there.
    m_hub->transport()->locate(newStart);
    refresh();
}

} // namespace cv::ui::editor
