#include "ui/shell/ItemViews.h"

#include "services/PeakView.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/kit/Theme.h"

#include <QPainter>

#include <vector>

namespace cv::ui {

ItemView::ItemView(Kind kind, QObject *panelParent)
    : m_kind(kind)
{
    setObjectName(kind == Kind::Waveform ? QStringLiteral("view.waveform") : QStringLiteral("view.multitrack"));
    setMinimumSize(200, 120);
    // Owned by the window's panel parent through this link, deleted at teardown.
    connect(panelParent, &QObject::destroyed, this, [this] { delete this; });
}

QString ItemView::id() const
{
    return m_kind == Kind::Waveform ? QStringLiteral("editor") : QStringLiteral("multitrack");
}

QString ItemView::title() const
{
    return m_kind == Kind::Waveform ? tr("Waveform Editor") : tr("Multitrack Editor");
}

void ItemView::attach(const panels::EditorServices &services)
{
    m_session = services.session;
    if (!m_session)
        return;
    connect(m_session, &services::Session::activeItemChanged, this, &ItemView::follow);
    follow(m_session->activeItem());
}

void ItemView::follow(services::OpenItem *item)
{
    for (const QMetaObject::Connection &connection : std::as_const(m_itemConnections))
        disconnect(connection);
    m_itemConnections.clear();
    if (auto *wave = qobject_cast<services::WaveItem *>(item); wave && m_kind == Kind::Waveform) {
        if (wave->peakView())
            m_itemConnections.append(
                connect(wave->peakView(), &services::PeakView::changed, this, qOverload<>(&QWidget::update)));
        m_itemConnections.append(connect(wave->document(), &model::WaveDocument::changed, this, qOverload<>(&QWidget::update)));
    }
    if (auto *session = qobject_cast<services::SessionItem *>(item); session && m_kind == Kind::Multitrack)
        m_itemConnections.append(connect(session->session(), &model::Session::changed, this, qOverload<>(&QWidget::update)));
    update();
}

void ItemView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::color(Theme::canvas));
    if (m_kind == Kind::Waveform)
        paintWaveform(painter);
    else
        paintSession(painter);
}

void ItemView::paintWaveform(QPainter &painter)
{
    services::WaveItem *item = m_session ? m_session->activeWaveItem() : nullptr;
    if (!item && m_session)
        for (services::WaveItem *wave : m_session->waveItems())
            item = wave; // the view keeps showing the last file while a session is active
    if (!item || !item->peakView())
        return;
    const core::Frames frames = item->document()->length();
    const int width = this->width();
    if (frames <= 0 || width <= 0)
        return;
    const size_t count = size_t(width);
    std::vector<float> mins(count), maxs(count), rms(count);
    std::vector<unsigned char> valid(count);
    if (!item->peakView()->columns(0, double(frames) / width, width, -1, mins.data(), maxs.data(), rms.data(), valid.data()))
        return;
    const double middle = height() / 2.0;
    const double scale = height() / 2.0 - 4;
    painter.setPen(Theme::color(Theme::accent));
    for (int x = 0; x < width; ++x) {
        if (!valid[size_t(x)])
            continue;
        painter.drawLine(QPointF(x + 0.5, middle - maxs[size_t(x)] * scale), QPointF(x + 0.5, middle - mins[size_t(x)] * scale));
    }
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
    return {new ItemView(ItemView::Kind::Waveform, panelParent), new ItemView(ItemView::Kind::Multitrack, panelParent)};
}

} // namespace cv::ui
