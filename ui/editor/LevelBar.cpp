/*
 * Paints the levels as they stand at the moment of each paint event: channel count and levels are
 * read afresh from the hub's transport, and none are kept here. Apart from theme changes it
 * requests no repaint itself, so whoever updates the levels must call update().
 */
#include "ui/editor/LevelBar.h"

#include "ui/editor/Hub.h"
#include "ui/editor/Transport.h"
#include "ui/kit/Theme.h"

#include <QPainter>

#include <algorithm>

namespace cv::ui::editor {

namespace {

// The bar spans the 60 dB below full scale.
constexpr double rangeDb = 60.0;

// The limits are exclusive: exactly -1 dB is still a warning, and exactly -9 dB still success.
int roleForLevel(double db)
{
    if (db > -1.0)
        return Theme::error;
    if (db > -9.0)
        return Theme::warning;
    return Theme::success;
}

} // namespace

LevelBar::LevelBar(Hub *hub, QWidget *parent)
    : QWidget(parent)
    , m_hub(hub)
{
    setObjectName(QStringLiteral("editor.inputMeter"));
    setToolTip(tr("Input level"));
    Theme::updateOnChange(this);
}

void LevelBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::color(Theme::input));
    const Transport *transport = m_hub ? m_hub->transport() : nullptr;
    const int channels = transport ? std::max(1, transport->inputChannelCount()) : 1;
    // Leaves a pixel around and between rows: 18 px and two channels give 7 px rows at y 1 and 9.
    int rowHeight = (height() - channels - 1) / channels;
    if (rowHeight < 3)
        rowHeight = 2;
    for (int i = 0; i < channels; ++i) {
        const double db = transport ? transport->inputLevel(i) : -144.0;
        // -30 dB fills half the width.
        const double fraction = transport ? std::clamp((db + rangeDb) / rangeDb, 0.0, 1.0) : 0.0;
        painter.fillRect(QRectF(1, (rowHeight + 1) * i + 1, (width() - 2) * fraction, rowHeight),
                         Theme::color(transport ? roleForLevel(db) : Theme::success));
    }
    painter.setPen(Theme::color(Theme::border));
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace cv::ui::editor
