#include "ui/multitrack/MixerView.h"

#include "model/SessionData.h"
#include "ui/kit/Theme.h"
#include "ui/multitrack/Controller.h"
#include "ui/multitrack/DisplayHelpers.h"

#include <QPainter>

namespace cv::ui::multitrack {

namespace {

constexpr int kStripWidth = 96;
constexpr int kBandHeight = 4;

} // namespace

MixerView::MixerView(Controller *controller, QWidget *parent)
    : QWidget(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("multitrack.mixer"));
    setMinimumSize(60, 30);
    const auto repaint = [this] { update(); };
    connect(controller, &Controller::sessionBound, this, repaint);
    connect(controller, &Controller::modelChanged, this, repaint);
    connect(controller, &Controller::tick, this, repaint);
    Theme::updateOnChange(this);
}

void MixerView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::color(Theme::panel));
    const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
    if (!data)
        return;
    painter.setFont(Theme::smallFont());
    const model::AutomationTarget volume{model::TargetKind::Volume, 0, 0, {}};
    const model::AutomationTarget pan{model::TargetKind::Pan, 0, 0, {}};
    for (qsizetype i = 0; i < data->tracks.size(); ++i) {
        const model::Track &track = *data->tracks.at(i);
        const QRect strip(int(i) * kStripWidth, 0, kStripWidth - 1, height());
        painter.fillRect(strip.adjusted(0, 0, 0, -(height() - kBandHeight)), trackColor(track, int(i)));
        painter.setPen(Theme::color(Theme::text));
        const QRect text = strip.adjusted(4, kBandHeight + 2, -4, -2);
        const QString lines = track.name + QLatin1Char('\n') + dbText(m_controller->gestureValue(track, volume), 1)
                              + QLatin1Char('\n') + panText(m_controller->gestureValue(track, pan));
        painter.drawText(text, Qt::AlignLeft | Qt::AlignTop, lines);
    }
}

} // namespace cv::ui::multitrack
