#include "ui/multitrack/TrackView.h"

#include "model/SessionData.h"
#include "ui/kit/Theme.h"
#include "ui/multitrack/Controller.h"
#include "ui/multitrack/DisplayHelpers.h"

#include <QPainter>
#include <QResizeEvent>

#include <cmath>

namespace cv::ui::multitrack {

namespace {

constexpr double kZoomStep = 1.5;
constexpr int kClipMargin = 3;

} // namespace

TrackView::TrackView(Controller *controller, QWidget *parent)
    : QWidget(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("multitrack.view"));
    setMinimumSize(200, 120);
    setFocusPolicy(Qt::StrongFocus);
    const auto repaint = [this] { update(); };
    connect(controller, &Controller::sessionBound, this, repaint);
    connect(controller, &Controller::modelChanged, this, repaint);
    connect(controller, &Controller::layoutChanged, this, repaint);
    connect(controller, &Controller::viewChanged, this, repaint);
    connect(controller, &Controller::tick, this, repaint);
    Theme::updateOnChange(this);
}

void TrackView::locate(qlonglong frames)
{
    if (!m_controller)
        return;
    m_controller->locate(frames);
    m_controller->revealFrame(m_controller->playheadFrame());
}

bool TrackView::recordSession(bool start)
{
    if (!m_controller)
        return false;
    if (start)
        return m_controller->startRecording();
    if (!m_controller->isRecording())
        return false;
    m_controller->stopRecording();
    return true;
}

double TrackView::zoomAnchor() const
{
    const ViewState &view = m_controller->viewState();
    const double x = (double(m_controller->playheadFrame()) - view.scrollX) / view.framesPerPixel;
    return x >= 0.0 && x < m_controller->viewWidth() ? x : m_controller->viewWidth() * 0.5;
}

void TrackView::zoomIn()
{
    if (m_controller)
        m_controller->setZoom(m_controller->viewState().framesPerPixel / kZoomStep, zoomAnchor());
}

void TrackView::zoomOut()
{
    if (m_controller)
        m_controller->setZoom(m_controller->viewState().framesPerPixel * kZoomStep, zoomAnchor());
}

void TrackView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_controller)
        m_controller->setViewSize(width(), height());
}

void TrackView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::color(Theme::canvas));
    const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
    if (!data)
        return;
    const ViewState &view = m_controller->viewState();
    const auto xOf = [&view](double frame) { return (frame - view.scrollX) / view.framesPerPixel; };
    for (const TrackLayout::Row &row : m_controller->layout().rows()) {
        const QRectF band(0, row.y - view.scrollY, width(), row.height - 1);
        if (band.bottom() < 0 || band.top() > height())
            continue;
        painter.fillRect(band, Theme::color(row.trackIndex % 2 ? Theme::timelineRowAlt : Theme::timelineRow));
        if (row.kind != TrackLayout::RowKind::Track)
            continue;
        const model::Track &track = *data->tracks.at(row.trackIndex);
        const QColor fallback = trackColor(track, row.trackIndex);
        for (const model::Clip *clip : data->clipsOnTrack(track.id)) {
            const double left = xOf(double(clip->start));
            const double right = xOf(double(clip->start + clip->length));
            painter.fillRect(QRectF(left, band.top() + kClipMargin, right - left, band.height() - 2 * kClipMargin),
                             clipColor(*clip, fallback));
        }
    }
    const double playhead = std::floor(xOf(double(m_controller->playheadFrame()))) + 0.5;
    painter.setPen(Theme::color(Theme::currentTime));
    painter.drawLine(QPointF(playhead, 0), QPointF(playhead, height()));
}

} // namespace cv::ui::multitrack
