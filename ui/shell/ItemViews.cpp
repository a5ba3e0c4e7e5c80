/*
 * Paints the active multitrack session as rows of clip blocks, scaled so that the whole session
 * fits the widget. attach() subscribes to the session's active item, follow() moves the repaint
 * connection to the newly active one, and paintEvent() reads the session data afresh, so no copy
 * of the model is kept that could go stale. Without a session, an active multitrack item or
 * tracks, just the background is drawn.
 */
#include "ui/shell/ItemViews.h"

#include "services/Session.h"
#include "services/SessionItem.h"
#include "ui/kit/Theme.h"

#include <QPainter>

namespace cv::ui {

ItemView::ItemView(QObject *panelParent)
{
    setObjectName(QStringLiteral("view.multitrack"));
    setMinimumSize(200, 120);
    // Owned by the window's panel parent through this link, deleted at teardown.
    connect(panelParent, &QObject::destroyed, this, [this] { delete this; });
}

QString ItemView::id() const
{
    return QStringLiteral("multitrack");
}

QString ItemView::title() const
{
    return tr("Multitrack Editor");
}

void ItemView::attach(const panels::EditorServices &services)
{
    m_session = services.session;
    if (!m_session)
        return;
    connect(m_session, &services::Session::activeItemChanged, this, &ItemView::follow);
    // The signal reports later changes only, so the item that is already active is taken up by
    // hand.
    follow(m_session->activeItem());
}

void ItemView::follow(services::OpenItem *item)
{
    // Drops the previous session's connection; otherwise edits in a session no longer shown would
    // go on repainting this view.
    for (const QMetaObject::Connection &connection : std::as_const(m_itemConnections))
        disconnect(connection);
    m_itemConnections.clear();
    if (auto *session = qobject_cast<services::SessionItem *>(item))
        m_itemConnections.append(connect(session->session(), &model::Session::changed, this, qOverload<>(&QWidget::update)));
    update();
}

void ItemView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::color(Theme::canvas));
    paintSession(painter);
}

void ItemView::paintSession(QPainter &painter)
{
    services::SessionItem *item = m_session ? m_session->activeSessionItem() : nullptr;
    if (!item)
        return;
    const std::shared_ptr<const model::SessionData> data = item->session()->data();
    const int rows = int(data->tracks.size());
    if (rows == 0)
        return;
    const double rowHeight = std::min(60.0, double(height()) / rows);
    // 480000 frames across 1000 pixels give 480 frames per pixel, so a clip starting at frame
    // 48000 is drawn at x = 100; the lower bound of 1 keeps a very short session from being
    // stretched.
    const double framesPerPixel = std::max<double>(1.0, double(std::max<core::Frames>(data->length(), 1)) / width());
    for (int row = 0; row < rows; ++row) {
        const QRectF band(0, row * rowHeight, width(), rowHeight - 1);
        painter.fillRect(band, Theme::color(row % 2 ? Theme::timelineRowAlt : Theme::timelineRow));
        for (const model::Clip *clip : data->clipsOnTrack(data->tracks.at(row)->id)) {
            const QRectF block(clip->start / framesPerPixel, band.top() + 3, std::max(2.0, clip->length / framesPerPixel),
                               band.height() - 6);
            painter.fillRect(block, Theme::color(Theme::accent));
        }
    }
}

QList<IPanel *> createItemViewPanels(QObject *panelParent)
{
    return {new ItemView(panelParent)};
}

} // namespace cv::ui
