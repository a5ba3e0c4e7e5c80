#include "ui/shell/ItemViews.h"

#include "services/PeakView.h"
#include "services/Session.h"
#include "services/WaveItem.h"
#include "ui/kit/Theme.h"

#include <QPainter>

#include <vector>

namespace cv::ui {

ItemView::ItemView(QObject *panelParent)
{
    setObjectName(QStringLiteral("view.waveform"));
    setMinimumSize(200, 120);
    // Owned by the window's panel parent through this link, deleted at teardown.
    connect(panelParent, &QObject::destroyed, this, [this] { delete this; });
}

QString ItemView::id() const
{
    return QStringLiteral("editor");
}

QString ItemView::title() const
{
    return tr("Waveform Editor");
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
    if (auto *wave = qobject_cast<services::WaveItem *>(item)) {
        if (wave->peakView())
            m_itemConnections.append(
                connect(wave->peakView(), &services::PeakView::changed, this, qOverload<>(&QWidget::update)));
        m_itemConnections.append(connect(wave->document(), &model::WaveDocument::changed, this, qOverload<>(&QWidget::update)));
    }
    update();
}

void ItemView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::color(Theme::canvas));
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

QList<IPanel *> createItemViewPanels(QObject *panelParent)
{
    return {new ItemView(panelParent)};
}

} // namespace cv::ui
