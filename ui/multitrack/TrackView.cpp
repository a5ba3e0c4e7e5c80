/*
 * Builds the timeline page and translates between its widgets and the controller, which owns the
 * zoom, the scroll position and the session. User input goes to the controller through setters;
 * its signals come back and make updateScrollBars, refreshTopBar and onTick pull the new state
 * into the widgets. m_updating is set while the widgets are being filled, so that their own
 * signals are not taken for user input. The controller is held by a QPointer and can go first, so
 * the handlers and commands test it before use.
 */
#include "ui/multitrack/TrackView.h"

#include "core/ChannelLayout.h"
#include "model/SessionData.h"
#include "model/SessionSelection.h"
#include "services/SessionItem.h"
#include "ui/kit/FlowLayout.h"
#include "ui/kit/Theme.h"
#include "ui/multitrack/ClipArea.h"
#include "ui/multitrack/Controller.h"
#include "ui/multitrack/Ruler.h"
#include "ui/multitrack/TrackHeader.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <limits>

namespace cv::ui::multitrack {

namespace {

constexpr double kZoomStep = 1.5;
constexpr int kRulerHeight = 34;
constexpr int kHandleWidth = 4;
// The horizontal bar counts in fixed steps rather than frames, because a scroll bar holds an int
// while frame positions are 64-bit.
constexpr int kScrollResolution = 10000;

QString viewText(const char *source)
{
    return QCoreApplication::translate("cv::ui::multitrack::TrackView", source);
}

} // namespace

// ---- WidthHandle

WidthHandle::WidthHandle(Controller *controller, QWidget *parent) : QWidget(parent), m_controller(controller)
{
    setFixedWidth(kHandleWidth);
    setCursor(Qt::SizeHorCursor);
    setObjectName(QStringLiteral("multitrack.headerWidthHandle"));
    setToolTip(QCoreApplication::translate("cv::ui::multitrack", "Drag to resize the track headers"));
    Theme::updateOnChange(this);
}

void WidthHandle::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_controller)
        return;
    m_dragging = true;
    // Global coordinates, because the handle itself moves as the header column changes width,
    // which would shift a position measured inside it.
    m_pressX = event->globalPosition().x();
    m_startWidth = m_controller->headerWidth();
    update();
}

void WidthHandle::mouseMoveEvent(QMouseEvent *event)
{
    // Works from the width at the press instead of adding up small moves, so nothing drifts:
    // pressed at x 500 with a width of 200, a mouse at 530 asks for 230. The false marks a width
    // that is not to be saved yet.
    if (m_dragging && m_controller)
        m_controller->setHeaderWidth(int(event->globalPosition().x() - m_pressX) + m_startWidth, false);
}

void WidthHandle::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_dragging)
        return;
    m_dragging = false;
    // Saved once, when the drag ends, rather than on every pixel of it.
    if (m_controller)
        m_controller->setHeaderWidth(m_controller->headerWidth(), true);
    update();
}

void WidthHandle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::color(m_dragging ? Theme::accent : Theme::border));
}

// ---- TrackView

TrackView::TrackView(Controller *controller, QWidget *parent) : QWidget(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("multitrack.view"));
    m_ruler = new Ruler(controller, this);
    m_headerColumn = new HeaderColumn(controller, this);
    m_clipArea = new ClipArea(controller, this);
    // The view's keys are the clip area's: whoever gives the view the focus gives it there,
    // not to the first field of the top bar.
    setFocusProxy(m_clipArea);
    m_hScroll = new QScrollBar(Qt::Horizontal, this);
    m_hScroll->setObjectName(QStringLiteral("multitrack.hscroll"));
    m_vScroll = new QScrollBar(Qt::Vertical, this);
    m_vScroll->setObjectName(QStringLiteral("multitrack.vscroll"));
    QWidget *topBar = buildTopBar();

    m_corner = new QWidget(this);
    // The corner covers the header column and the handle together, so the ruler starts at the same
    // x as the clip area below it.
    m_corner->setFixedSize(controller->headerWidth() + kHandleWidth, kRulerHeight);
    auto *handle = new WidthHandle(controller, this);

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->addWidget(topBar, 0, 0, 1, 4);
    grid->addWidget(m_corner, 1, 0, 1, 2);
    grid->addWidget(m_ruler, 1, 2);
    grid->addWidget(m_headerColumn, 2, 0);
    grid->addWidget(handle, 2, 1);
    grid->addWidget(m_clipArea, 2, 2);
    grid->addWidget(m_vScroll, 2, 3);
    grid->addWidget(m_hScroll, 3, 2);
    // Only the clip area's row and column stretch, so it takes the space left over by the bars,
    // ruler and headers.
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(2, 1);

    // These signals come from the user finishing an edit or picking an entry, not from setValue or
    // setCurrentIndex. A spin box also sends editingFinished when it merely loses the focus, so
    // applyTempoFields can run with unchanged values.
    connect(m_tempoField, &QDoubleSpinBox::editingFinished, this, &TrackView::applyTempoFields);
    connect(m_beatsPerBarField, &QSpinBox::editingFinished, this, &TrackView::applyTempoFields);
    connect(m_beatUnitField, &QComboBox::activated, this, &TrackView::applyTempoFields);
    connect(m_hScroll, &QScrollBar::valueChanged, this, &TrackView::onHorizontalScroll);
    connect(m_vScroll, &QScrollBar::valueChanged, this, &TrackView::onVerticalScroll);
    connect(controller, &Controller::viewChanged, this, &TrackView::updateScrollBars);
    connect(controller, &Controller::layoutChanged, this, &TrackView::updateScrollBars);
    connect(controller, &Controller::sessionBound, this, [this] {
        updateScrollBars();
        refreshTopBar();
    });
    connect(controller, &Controller::modelChanged, this, &TrackView::onModelChanged);
    connect(controller, &Controller::busyChanged, this, &TrackView::refreshTopBar);
    connect(controller, &Controller::uiStateChanged, this, &TrackView::refreshTopBar);
    connect(controller, &Controller::tick, this, &TrackView::onTick);
    connect(controller, &Controller::headerWidthChanged, this,
            [this] { m_corner->setFixedWidth(m_controller->headerWidth() + kHandleWidth); });
    // The signals report only later changes, so the first state is pulled here. This needs the
    // clip area, the scroll bars and the top bar's fields to exist already.
    updateScrollBars();
    refreshTopBar();
}

QWidget *TrackView::buildTopBar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("multitrack.topBar"));
    // Three groups (tempo and metre, the action buttons, the session's format with the
    // playhead and zoom), side by side where the view has the room and wrapped onto further
    // rows where it has not: in one row the view asked some 720 pixels, which a window of 900
    // or 1000 took from the side columns, squeezing their panels to half their width.
    auto *flow = new FlowLayout(bar, 0, 4, 2);
    flow->setContentsMargins(8, 2, 8, 2);
    flow->setFillLast(true);
    // Starts a new group in the flow and returns its row; the widgets added to that row wrap as
    // one unit.
    const auto group = [bar, flow] {
        auto *part = new QWidget(bar);
        auto *row = new QHBoxLayout(part);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        flow->addWidget(part);
        return row;
    };
    QHBoxLayout *row = group();
    row->addWidget(new QLabel(viewText("Tempo"), bar));
    m_tempoField = new QDoubleSpinBox(bar);
    m_tempoField->setObjectName(QStringLiteral("tempoField"));
    m_tempoField->setRange(20.0, 400.0);
    m_tempoField->setDecimals(1);
    m_tempoField->setSuffix(viewText(" bpm"));
    m_tempoField->setKeyboardTracking(false);
    row->addWidget(m_tempoField);
    row->addWidget(new QLabel(viewText("Time"), bar));
    m_beatsPerBarField = new QSpinBox(bar);
    m_beatsPerBarField->setObjectName(QStringLiteral("beatsPerBar"));
    m_beatsPerBarField->setRange(1, 32);
    m_beatsPerBarField->setKeyboardTracking(false);
    row->addWidget(m_beatsPerBarField);
    row->addWidget(new QLabel(QStringLiteral("/"), bar));
    m_beatUnitField = new QComboBox(bar);
    m_beatUnitField->setObjectName(QStringLiteral("beatUnit"));
    // The unit is kept as item data too, so that refreshTopBar can find an entry by number and
    // applyTempoFields can read it back without parsing text.
    for (const int unit : {1, 2, 4, 8, 16})
        m_beatUnitField->addItem(QString::number(unit), unit);
    row->addWidget(m_beatUnitField);
    row = group();
    const std::pair<const char *, const char *> actions[] = {
        {"multitrack.metronome", "metronome"}, {"multitrack.loopSelection", "loop"}, {"multitrack.recordOptions", "record-armed"}};
    for (const auto &[id, icon] : actions) {
        QAction *action = m_controller->action(QString::fromLatin1(id));
        // An action the controller does not offer simply gets no button.
        if (!action)
            continue;
        action->setIcon(Theme::icon(QString::fromLatin1(icon)));
        auto *button = new QToolButton(bar);
        button->setObjectName(QString::fromLatin1(id) + QStringLiteral(".button"));
        // The button takes its icon, tooltip, enabled and checked state from the action and
        // follows its changes, so nothing else here has to keep it up to date.
        button->setDefaultAction(action);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setAutoRaise(true);
        // Clicking the button leaves the keyboard focus where it was, so the clip area goes on
        // receiving keys.
        button->setFocusPolicy(Qt::NoFocus);
        row->addWidget(button);
    }
    // With the flow's own spacing, 8 pixels before the session's format.
    row->addSpacing(4);
    row = group();
    m_sessionInfoLabel = new QLabel(bar);
    m_sessionInfoLabel->setObjectName(QStringLiteral("sessionInfo"));
    row->addWidget(m_sessionInfoLabel, 1);
    m_playheadLabel = new QLabel(bar);
    m_playheadLabel->setObjectName(QStringLiteral("playheadTime"));
    m_playheadLabel->setFont(Theme::boldFont());
    // Keeps the label from changing width, and the zoom buttons from moving, as long as the time
    // text fits in 96 pixels.
    m_playheadLabel->setMinimumWidth(96);
    m_playheadLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_playheadLabel);
    // The row is captured by value, so it must already be the last group when this is defined.
    const auto command = [this, bar, row](const char *name, const char *tip, const char *icon, void (TrackView::*slot)()) {
        auto *button = new QToolButton(bar);
        button->setObjectName(QString::fromLatin1(name));
        button->setToolTip(viewText(tip));
        button->setIcon(Theme::icon(QString::fromLatin1(icon)));
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QToolButton::clicked, this, slot);
        row->addWidget(button);
    };
    command("zoomOutButton", "Zoom out", "minus", &TrackView::zoomOut);
    command("zoomInButton", "Zoom in", "plus", &TrackView::zoomIn);
    command("zoomFullButton", "Show the whole session", "fullscreen", &TrackView::zoomFull);
    return bar;
}

// Maps the controller's view onto both bars. The horizontal bar holds the scroll position as a
// share of the scrollable frames; the vertical bar holds content pixels directly.
void TrackView::updateScrollBars()
{
    if (!m_controller)
        return;
    // Changing a bar's range or value emits valueChanged, and without the flag the rounded bar
    // position would be written back to the controller as a scroll.
    m_updating = true;
    const ViewState &view = m_controller->viewState();
    const double span = m_clipArea->width() * view.framesPerPixel;
    // A view scrolled past the end of the timeline extends the total to its own right edge, so the
    // position still fits the bar.
    const double total = std::max(span + view.scrollX, double(m_controller->timelineLength()));
    const double scrollable = std::max(total - span, 0.0);
    m_hScroll->setRange(0, scrollable > 0.0 ? kScrollResolution : 0);
    // With 1000 pixels at 100 frames each and a timeline of 400000 frames, the span is 100000 and
    // the page step 2500, the visible quarter of the scale. The floor of 1 keeps paging possible
    // on very long timelines.
    m_hScroll->setPageStep(total > 0.0 ? std::max(1, int(span * kScrollResolution / total)) : kScrollResolution);
    m_hScroll->setSingleStep(std::max(1, int(view.framesPerPixel * 400000.0 / std::max(total, 1.0))));
    // In the same example 300000 frames are scrollable, so a scrollX of 50000 gives 1667. The
    // range has to be set first, because a scroll bar clamps its value to it.
    m_hScroll->setValue(scrollable > 0.0 ? int(std::lround(view.scrollX / scrollable * kScrollResolution)) : 0);
    m_vScroll->setRange(0, m_controller->maxScrollY());
    m_vScroll->setPageStep(std::max(1, m_clipArea->height()));
    m_vScroll->setSingleStep(24);
    m_vScroll->setValue(view.scrollY);
    m_updating = false;
}

void TrackView::onHorizontalScroll(int value)
{
    if (m_updating || !m_controller)
        return;
    const ViewState &view = m_controller->viewState();
    // The reverse of the mapping in updateScrollBars, but on the timeline's length alone: with
    // 400000 frames and 100000 of them visible, the range is 300000 and a bar value of 2500
    // scrolls to frame 75000. A view beyond the end is therefore brought back within the timeline
    // once the bar is moved.
    const double range = std::max(double(m_controller->timelineLength()) - m_clipArea->width() * view.framesPerPixel, 0.0);
    // The divisor is at least 1 because the bar's maximum is 0 when everything fits.
    m_controller->setScrollX(value * range / std::max(m_hScroll->maximum(), 1));
}

void TrackView::onVerticalScroll(int value)
{
    if (!m_updating && m_controller)
        m_controller->setScrollY(value);
}

// Fills the top bar from the current snapshot. Without a session the format and the time are
// cleared, while the tempo fields keep their last values.
void TrackView::refreshTopBar()
{
    if (!m_controller)
        return;
    // While this is set, applyTempoFields does not write to the session, so a field that ends its
    // edit during the refresh causes no tempo change.
    m_updating = true;
    const bool editable = m_controller->isEditable();
    m_tempoField->setEnabled(editable);
    m_beatsPerBarField->setEnabled(editable);
    m_beatUnitField->setEnabled(editable);
    const std::shared_ptr<const model::SessionData> data = m_controller->snapshot();
    if (data) {
        // Shown when the session has no tempo events. Otherwise the fields show the first event
        // only, not the tempo at the playhead.
        double bpm = 120.0;
        int beats = 4;
        int unit = 4;
        if (!data->settings.tempo.isEmpty()) {
            const model::TempoEvent &first = data->settings.tempo.front();
            bpm = first.bpm;
            beats = first.beatsPerBar;
            unit = first.beatUnit;
        }
        // A spin box with the focus may hold a half-typed number, which a refresh must not
        // overwrite. The combo box needs no such check, as its picks apply at once.
        if (!m_tempoField->hasFocus())
            m_tempoField->setValue(bpm);
        if (!m_beatsPerBarField->hasFocus())
            m_beatsPerBarField->setValue(beats);
        // findData returns -1 for a unit that is not in the list; the clamp then selects the first
        // entry instead of leaving the box blank.
        m_beatUnitField->setCurrentIndex(std::max(0, m_beatUnitField->findData(unit)));
        QString info = viewText("%1 Hz, %2-bit, %3")
                           .arg(data->settings.sampleRate)
                           .arg(data->settings.bitDepth)
                           .arg(core::layoutName(data->settings.masterChannels));
        if (m_controller->item() && m_controller->item()->isReadOnly())
            info += viewText(" (read-only)");
        m_sessionInfoLabel->setText(info);
    } else {
        m_sessionInfoLabel->clear();
        m_playheadLabel->clear();
    }
    m_updating = false;
}

void TrackView::applyTempoFields()
{
    if (!m_controller)
        return;
    // All three values go together, whichever field was edited, because the controller sets tempo
    // and metre in one call.
    if (!m_updating && m_controller->isEditable())
        m_controller->setTempo(m_tempoField->value(), m_beatsPerBarField->value(), m_beatUnitField->currentData().toInt());
    // Runs even when nothing was applied, so that fields without the focus return to what the
    // session really holds.
    refreshTopBar();
}

void TrackView::onModelChanged(const model::SessionChange &change)
{
    // A plain edit refreshes the bar only when it touched something shown there; any other kind of
    // change refreshes it regardless of the flags.
    if (change.kind != model::SessionChange::Edit || change.settingsChanged || change.tempoChanged || change.infoChanged)
        refreshTopBar();
    // Clip changes can move the end of the timeline, and the horizontal range depends on it.
    if (!change.clips.isEmpty())
        updateScrollBars();
}

void TrackView::onTick()
{
    if (!m_controller)
        return;
    const QString text = m_controller->item() ? m_controller->formatTime(m_controller->playheadFrame()) : QString();
    // Ticks often yield the same text, and skipping those avoids needless repaints of the label.
    if (m_playheadLabel->text() != text)
        m_playheadLabel->setText(text);
}

void TrackView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The visible span and both page steps come from the clip area's size.
    updateScrollBars();
}

// Reads the controller without a test, so callers must have checked it.
double TrackView::zoomAnchor() const
{
    const ViewState &view = m_controller->viewState();
    const double x = (double(m_controller->playheadFrame()) - view.scrollX) / view.framesPerPixel;
    const int w = m_clipArea->width();
    // With scrollX 100000, 100 frames per pixel and a width of 1000, a playhead at 120000 gives
    // column 200; one at 50000 gives -500, out of view, and so the middle, 500.
    return x >= 0.0 && x <= w ? x : w * 0.5;
}

void TrackView::zoomIn()
{
    // Fewer frames per pixel means closer: 300 becomes 200, and zoomOut multiplies by the same
    // step to return to 300, within the controller's limits.
    if (m_controller)
        m_controller->setZoom(m_controller->viewState().framesPerPixel / kZoomStep, zoomAnchor());
}

void TrackView::zoomOut()
{
    if (m_controller)
        m_controller->setZoom(m_controller->viewState().framesPerPixel * kZoomStep, zoomAnchor());
}

void TrackView::zoomFull()
{
    const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
    if (!data)
        return;
    const double rate = data->settings.sampleRate > 0 ? data->settings.sampleRate : 48000;
    const double length = double(data->length());
    // Scrolled to the start first, so that the zoom anchored at column 0 holds frame 0 in place.
    m_controller->setScrollX(0.0);
    // Shows at least ten seconds, so an empty or very short session is not blown up, plus 5% of
    // room at the end. One minute at 48000 Hz on 1000 pixels gives 2880000 * 1.05 / 1000 = 3024
    // frames per pixel. The 50-pixel floor prevents dividing by zero before the area has a size.
    m_controller->setZoom(std::max(length, 10.0 * rate) * 1.05 / std::max(m_clipArea->width(), 50), 0.0);
    // Repeated so that the view begins at frame 0 whatever position the zoom left.
    m_controller->setScrollX(0.0);
}

// Fits the selected time range into the view, or, when that is empty, the stretch from the first
// selected clip's start to the last one's end. With neither, the view stays as it is.
void TrackView::zoomToSelection()
{
    const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
    const model::SessionSelection *selection = m_controller ? m_controller->selection() : nullptr;
    if (!data || !selection)
        return;
    qint64 start = selection->timeRange().start;
    qint64 length = selection->timeRange().length;
    if (length < 1) {
        // The extremes are starting values that any real clip replaces. Ids without a clip in the
        // snapshot and clips of no length are skipped.
        qint64 first = std::numeric_limits<qint64>::max();
        qint64 last = std::numeric_limits<qint64>::min();
        for (const core::Id id : m_controller->selectedClipIds()) {
            const model::Clip *clip = data->clip(id);
            if (!clip || clip->length <= 0)
                continue;
            first = std::min(first, clip->start);
            last = std::max(last, clip->start + clip->length);
        }
        start = first;
        // If no clip counted, last is still below first; the comparison gives 0 and also avoids an
        // overflowing subtraction of the two extremes.
        length = last > first ? last - first : 0;
    }
    if (length < 1)
        return;
    m_controller->setZoom(double(length) * 1.1 / std::max(m_clipArea->width(), 50), 0.0);
    // The zoom covers 1.1 times the length, and starting 5% early splits that margin evenly: a
    // length of 100000 on 1000 pixels gives 110 frames per pixel and a view starting 5000 frames
    // before the selection, or at 0 if it lies closer to the start. Scrolling comes last so that
    // it decides the left edge.
    m_controller->setScrollX(std::max(0.0, double(start) - double(length) * 0.05));
}

void TrackView::locate(qint64 frames)
{
    if (!m_controller)
        return;
    m_controller->locate(frames);
    // Reveals the position the controller reports afterwards, not the one asked for, as the two
    // may differ.
    m_controller->revealFrame(m_controller->playheadFrame());
}

void TrackView::deleteSelection()
{
    if (m_controller)
        m_controller->deleteSelection();
}

void TrackView::selectAll()
{
    if (m_controller)
        m_controller->selectAllClips();
}

void TrackView::deselectAll()
{
    // The selection is cleared directly, and there may be none even while the controller exists.
    if (model::SessionSelection *selection = m_controller ? m_controller->selection() : nullptr)
        selection->clear();
}

void TrackView::copy()
{
    if (m_controller)
        m_controller->copyClips();
}

void TrackView::cut()
{
    if (m_controller)
        m_controller->cutClips();
}

void TrackView::paste()
{
    if (m_controller)
        m_controller->pasteClips();
}

void TrackView::record()
{
    // Toggles, unlike recordSession, where the caller states whether to start or stop.
    if (m_controller)
        m_controller->toggleRecord();
}

void TrackView::stopRecording()
{
    if (m_controller)
        m_controller->stopRecording();
}

// Returns whether the request had an effect: for a start, what startRecording reports; for a stop,
// whether a recording was running.
bool TrackView::recordSession(bool start)
{
    if (!m_controller)
        return false;
    if (start)
        return m_controller->startRecording();
    // Read before stopping, since afterwards the state no longer tells whether there was anything
    // to stop.
    const bool wasRecording = m_controller->isRecording();
    m_controller->stopRecording();
    return wasRecording;
}

void TrackView::addMarker()
{
    if (m_controller)
        m_controller->addMarker();
}

} // namespace cv::ui::multitrack
