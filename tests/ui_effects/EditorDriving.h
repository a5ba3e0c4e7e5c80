#pragma once

// What the tests of the drawn editors share: an editor shown in a window of its own or in
// a track's rack, found by object name, and driven by the mouse as a hand moves it.

#include "EffectsFixture.h"

#include "support/ScreenGrab.h"
#include "ui/panels/effects/EffectEditorWindow.h"
#include "ui/panels/effects/RackTarget.h"

#include <QDir>
#include <QTest>

#include <cmath>
#include <memory>

namespace cv::test {

// The window as the screen shows it once drawn, saved in the build folder.
inline QImage grabEditorWindow(QWidget *window, const QString &name)
{
    const QString folder = screenshotFolder("WL_EFFECTS_SHOTS", QStringLiteral("wavelark-effects-screens"));
    return grabSettled(window, QDir(folder).filePath(name + QStringLiteral(".png")));
}

inline bool nearColor(const QColor &a, const QColor &b, int tolerance = 24)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= tolerance;
}

// A point of the widget in its window's pixels.
inline QPoint inWindow(QWidget *widget, QPointF at)
{
    return widget->mapTo(widget->window(), at.toPoint());
}

inline QPoint pixel(QPointF p)
{
    return p.toPoint();
}

// A left drag in a few steps, as a hand moves.
inline void drag(QWidget *widget, QPoint from, QPoint to)
{
    QTest::mousePress(widget, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(widget, from + (to - from) * step / 4);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, to);
}

// The first plot of the editor that is a T. The plots declare no meta-object of their own,
// so findChild would take any plot for a T.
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

    Shown show(const QString &effectId, int sampleRate = 48000, int channels = 2)
    {
        Shown s;
        s.binding = std::make_unique<ui::panels::MemoryBinding>(effectId, nullptr);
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
    ui::panels::CustomEditor *trackSlotEditor(const Multitrack &m, const QString &effectId)
    {
        ui::panels::RackTarget *target = ui::panels::makeSessionRackTarget(m.item, {m.track, 0}, nullptr);
        const quint64 key = target->addEffect(effectId, {}, -1, {});
        auto *window = static_cast<ui::panels::EffectEditorWindow *>(
            ui::panels::openRackSlotEditor(services(), target, key));
        EXPECT_TRUE(window && QTest::qWaitForWindowExposed(window));
        return window ? window->findChild<ui::panels::CustomEditor *>(QStringLiteral("customEditor")) : nullptr;
    }
};

} // namespace cv::test
