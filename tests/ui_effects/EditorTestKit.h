#pragma once

// What the drawn-editor tests share: pixel geometry worked out by hand, mouse steps as a hand
// makes them, and an editor shown on its own or in the window of a track's rack slot.

#include "EffectsFixture.h"

#include "ui/panels/effects/EffectEditorWindow.h"
#include "ui/panels/effects/RackTarget.h"

#include <QColor>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace cv::test {

// Three significant digits, as a person rounds: 1234.5 -> 1230, 87.66 -> 87.7.
inline double threeDigits(double x)
{
    const double scale = std::pow(10.0, 2 - std::floor(std::log10(std::fabs(x))));
    return std::round(x * scale) / scale;
}

// The frequency at pixel column px of a logarithmic axis from `bottom` (20 Hz unless told)
// to top over the area.
inline double hzAt(const QRectF &area, double px, double top, double bottom = 20.0)
{
    return bottom * std::pow(top / bottom, (px - area.left()) / area.width());
}

// The pixel column of a frequency on that axis.
inline double columnOf(const QRectF &area, double hz, double top, double bottom = 20.0)
{
    return area.left() + area.width() * std::log(hz / bottom) / std::log(top / bottom);
}

// The value at pixel row py of a linear axis from low to high over the area.
inline double valueAt(const QRectF &area, double py, double low, double high)
{
    return low + (high - low) * (area.bottom() - py) / area.height();
}

// The pixel row of a value on that axis.
inline double rowOf(const QRectF &area, double value, double low, double high)
{
    return area.bottom() - (value - low) / (high - low) * area.height();
}

inline bool nearColor(const QColor &a, const QColor &b, int tolerance = 24)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= tolerance;
}

inline QPoint pixel(QPointF p)
{
    return p.toPoint();
}

inline void wheel(QWidget *widget, QPoint at, int delta)
{
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

// A left drag in a few steps, as a hand moves.
inline void drag(QWidget *widget, QPoint from, QPoint to)
{
    QTest::mousePress(widget, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(widget, from + (to - from) * step / 4);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, to);
}

// Numbers of an effect's parameters, as a table reads.
inline core::ParamValues numbers(const QList<std::pair<QString, double>> &table)
{
    core::ParamValues values;
    for (const auto &[id, v] : table)
        values.numbers.insert(id, v);
    return values;
}

// A plot by its name, null when there is none.
template<typename T>
T *namedPlot(QWidget *parent, const char *name)
{
    return static_cast<T *>(parent->findChild<QWidget *>(QString::fromLatin1(name)));
}

// The first plot of the editor that is a T.
template<typename T>
T *plotOf(QWidget *editor)
{
    for (QWidget *w : editor->findChildren<QWidget *>()) {
        if (auto *plot = dynamic_cast<T *>(w))
            return plot;
    }
    return nullptr;
}

template<typename T>
T *child(QWidget *parent, const char *name)
{
    T *found = parent ? parent->findChild<T *>(QString::fromLatin1(name)) : nullptr;
    EXPECT_TRUE(found) << name;
    return found;
}

struct EditorHarness : EffectsFixture {
    // The editor of a stand-alone instance, shown in a window of its own.
    struct Shown {
        std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
        std::unique_ptr<ui::panels::MemoryBinding> binding;
        ui::panels::CustomEditor *editor = nullptr;
    };

    // `binding` may be one of the test's own (a GestureLog that answers readouts).
    Shown show(const QString &effectId, int sampleRate = 48000,
               std::unique_ptr<ui::panels::MemoryBinding> binding = nullptr, int channels = 2)
    {
        Shown s;
        s.binding = binding ? std::move(binding) : std::make_unique<ui::panels::MemoryBinding>(effectId, nullptr);
        s.binding->setFormat(sampleRate, channels);
        s.editor = ui::panels::createCustomEditor(s.binding.get(), services(), s.window.get());
        EXPECT_TRUE(s.editor) << effectId.toStdString();
        if (s.editor) {
            s.window->resize(620, 320);
            s.editor->resize(620, 320);
            s.window->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(s.window.get()));
        }
        return s;
    }

    // A slot of the first track's rack in its editor window: every edit there is an undo step.
    ui::panels::CustomEditor *trackSlotEditor(const Multitrack &m, const QString &effectId,
                                              const core::ParamValues &values = {})
    {
        ui::panels::RackTarget *target = ui::panels::makeSessionRackTarget(m.item, {m.track, 0}, nullptr);
        const quint64 key = target->addEffect(effectId, values, -1, {});
        auto *window =
            static_cast<ui::panels::EffectEditorWindow *>(ui::panels::openRackSlotEditor(services(), target, key));
        EXPECT_TRUE(window && QTest::qWaitForWindowExposed(window));
        return window ? window->findChild<ui::panels::CustomEditor *>(QStringLiteral("customEditor")) : nullptr;
    }
};

} // namespace cv::test
