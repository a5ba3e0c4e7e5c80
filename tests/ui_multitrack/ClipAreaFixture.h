#pragma once

// A clip area of 1200 x 400 pixels over a session of known geometry: two stereo tracks of
// 120-pixel rows, 100 frames a pixel from frame 0, snapping off. Clip `clip` plays a
// 100000-frame file from frame 10000, cut to 50000 frames: it spans x 100 to 600 in the first
// row (y 1 to 119, its body from y 16 to 118). The test sends the mouse events itself.

#include "MultitrackFixture.h"

#include "ui/multitrack/ClipArea.h"

#include <QApplication>
#include <QMouseEvent>

namespace cv::test {

struct ClipAreaFixture : MultitrackFixture {
    services::SessionItem *item = nullptr;
    core::Id clip = 0;
    std::unique_ptr<ui::multitrack::ClipArea> area;

    explicit ClipAreaFixture(bool withEngine = false)
        : MultitrackFixture(withEngine)
    {
        item = newSession(2);
        model::Session &s = *item->session();
        for (int i = 0; i < 2; ++i)
            EXPECT_TRUE(s.setTrackHeight(trackId(item, i), 120));
        clip = addClip(item, 0, 10000, 100000);
        EXPECT_TRUE(s.trimClipEnd(clip, 60000));
        controller->setSnapTargets(ui::multitrack::SnapTargets{false, false, false, false});
        uiState.setTool(QStringLiteral("move"));
        area = std::make_unique<ui::multitrack::ClipArea>(controller.get());
        area->resize(1200, 400);
        area->show();
        settle();
        controller->setZoom(100.0, 0.0);
        controller->setScrollX(0.0);
        controller->setScrollY(0);
        settle();
    }

    ~ClipAreaFixture() { area.reset(); }

    model::Session &model() const { return *item->session(); }
    model::Clip clipNow(core::Id id = 0) const
    {
        const model::Clip *c = model().data()->clip(id ? id : clip);
        return c ? *c : model::Clip();
    }

    void send(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QMouseEvent event(type, at, area->mapToGlobal(at), button, buttons, mods);
        QApplication::sendEvent(area.get(), &event);
    }
    void press(QPointF at, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, mods);
    }
    void move(QPointF at, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton, mods);
    }
    void release(QPointF at, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, mods);
    }
    // A drag in steps of at most 10 pixels, as a hand would make it.
    void drag(QPointF from, QPointF to, Qt::KeyboardModifiers mods = Qt::NoModifier, bool finish = true)
    {
        press(from, mods);
        const QPointF delta = to - from;
        const int steps = std::max(1, int(std::ceil(std::max(std::abs(delta.x()), std::abs(delta.y())) / 10.0)));
        for (int i = 1; i <= steps; ++i)
            move(from + delta * (double(i) / steps), mods);
        if (finish)
            release(to, mods);
    }
};

} // namespace cv::test
