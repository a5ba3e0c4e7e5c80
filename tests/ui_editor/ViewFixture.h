#pragma once

// A waveform view over an attached hub, with a way into the gesture state its painting
// shows, and a picture of it taken once the display data has settled.

#include "EditorFixture.h"

#include "services/PeakView.h"
#include "services/WaveItem.h"
#include "ui/editor/Hub.h"
#include "ui/editor/WaveView.h"
#include "ui/editor/WaveformData.h"

#include <QImage>

#include <memory>
#include <utility>

namespace cv::test {

// The view with its gesture state reachable, as the pointer handling would set it.
class ProbeView : public ui::editor::WaveView
{
public:
    using WaveView::WaveView;

    void showFadeDrag(bool fadeOut, qint64 length, int curve)
    {
        m_dragMode = DragMode::FadeDrag;
        m_fadeOut = fadeOut;
        m_fadeLength = length;
        m_fadeCurve = curve;
        update();
    }
    void showGainDrag(double db)
    {
        m_dragMode = DragMode::GainDrag;
        m_gainDb = db;
        update();
    }
    void showZoomBand(double fromX, double toX)
    {
        m_dragMode = DragMode::ZoomTool;
        m_pressPos = QPointF(fromX, 100);
        m_lastPos = QPointF(toX, 100);
        update();
    }
    void showMarkerDrag(const model::Marker &working)
    {
        m_dragMode = DragMode::MarkerDrag;
        m_markerWorking = working;
        update();
    }
    void endGesture() { cancelDrag(); }
    void selectMarker(quint64 id)
    {
        m_selectedMarker = id;
        update();
    }
};

struct ViewFixture : EditorFixture {
    ui::editor::Hub hub;
    std::unique_ptr<ProbeView> view;

    ViewFixture() { hub.attach(services()); }
    ~ViewFixture() { view.reset(); }

    ProbeView *makeView(int width, int height)
    {
        view = std::make_unique<ProbeView>(&hub);
        // Shown, so that it sizes its range as a window would, but never on a screen.
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->resize(width, height);
        view->show();
        return view.get();
    }

    // Opens a file made by sox and waits for its peaks.
    services::WaveItem *openSox(const QString &name, int channels, const QStringList &synth, int rate = 48000)
    {
        services::WaveItem *item = open(soxFile(name, rate, channels, synth));
        EXPECT_TRUE(item && item->peakView());
        if (item && item->peakView()) {
            EXPECT_TRUE(waitUntil([item] { return item->peakView()->isComplete(); }));
        }
        return item;
    }

    // The view's picture once nothing it shows is still to come: the view, asked right after
    // the paint that made the picture (no event runs in between, not even another paint of
    // its own), lacked no tile or peak and has no job out for tiles, exact samples or a
    // short overview.
    QImage settled()
    {
        QImage image;
        const bool calm = waitUntil([&] {
            image = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
            return !view->displayPending();
        }, 10000);
        EXPECT_TRUE(calm) << "the view was still waiting for display data";
        return image;
    }
};

inline model::Marker marker(core::Frames start, core::Frames length, const QString &name, core::Id id = 0)
{
    model::Marker m;
    m.id = id;
    m.start = start;
    m.length = length;
    m.name = name;
    return m;
}

// Within a small tolerance of each channel.
inline bool near(const QColor &a, const QColor &b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= tolerance;
}

// The colour a translucent colour gives over an opaque one.
inline QColor over(const QColor &top, const QColor &bottom)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)), float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

} // namespace cv::test
