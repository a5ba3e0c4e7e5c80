#pragma once

#include "ui/panels/framework/EditorServices.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class QTimer;

namespace cv::ui {
class ScrubValue;
}

namespace cv::ui::panels {

class EffectBinding;

// The base of an effect's own editor (a drawn curve, bands, taps, fields), placed in the effect
// window above the generic rows. A subclass reads the binding's values in `refresh` (called on
// every change of them while the binding exists) through `stateWithDefaults` or `value`, so a
// number the state lacks shows at the default the effect renders with, and restates no default of
// its own. It writes only through the binding, groups its drags with beginGesture / endGesture and
// names the parameters it shows in `coveredParameters`, which the generic rows then leave out. An
// editor that shows the effect's readouts itself sets the property "cv.showsMeters"
// (bus::showsMeters) to true and the window adds no meter strip. `tick` comes every 33 ms while the
// editor is shown, for live displays. On the binding's `gone` the editor disables itself.
// Main thread only.
class CustomEditor : public QWidget
{
    Q_OBJECT
public:
    static constexpr int tickIntervalMs = 33;

    CustomEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent);

    virtual QStringList coveredParameters() const;
    virtual void refresh() = 0;

    bool isTicking() const;

signals:
    void tick();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

    // Forwarded to the binding while it exists.
    void beginGesture(const QString &undoText);
    void endGesture();
    // A notice for the user (after loading an impulse, capturing a noise print); nothing for
    // an empty text or without the host's message hook.
    void showMessage(const QString &text) const;

    // Null once the binding is destroyed.
    EffectBinding *binding() const;
    const EditorServices &services() const { return m_services; }

private:
    // The field editors' scrub fields open and close gestures as the editor's own.
    friend void bindScrubGesture(CustomEditor *editor, ScrubValue *field, const QString &undoTitle,
                                 const std::function<void(double)> &write);

    QPointer<EffectBinding> m_binding;
    EditorServices m_services;
    QTimer *m_ticker = nullptr;
};

} // namespace cv::ui::panels
