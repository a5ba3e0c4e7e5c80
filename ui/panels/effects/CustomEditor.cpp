/*
 * Links an effect's binding to the widgets of a subclass: changed values lead to refresh, and the
 * end of the binding disables the editor. A timer started on show and stopped on hide drives tick,
 * so a hidden editor does no periodic work. Gestures reach the binding only while it exists.
 */
#include "ui/panels/effects/CustomEditor.h"

#include "ui/panels/effects/EffectBinding.h"

#include <QTimer>

namespace cv::ui::panels {

CustomEditor::CustomEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent)
    : QWidget(parent), m_binding(binding), m_services(services), m_ticker(new QTimer(this))
{
    m_ticker->setInterval(tickIntervalMs);
    connect(m_ticker, &QTimer::timeout, this, &CustomEditor::tick);
    if (binding) {
        // Only connected here, not called: refresh is pure virtual in this class, so a subclass
        // calls it itself once its widgets exist.
        connect(binding, &EffectBinding::valuesChanged, this, [this] {
            if (m_binding)
                refresh();
        });
        connect(binding, &EffectBinding::gone, this, [this] { setEnabled(false); });
    }
}

QStringList CustomEditor::coveredParameters() const
{
    return {};
}

bool CustomEditor::isTicking() const
{
    return m_ticker->isActive();
}

void CustomEditor::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_ticker->start();
}

void CustomEditor::hideEvent(QHideEvent *event)
{
    m_ticker->stop();
    QWidget::hideEvent(event);
}

void CustomEditor::beginGesture(const QString &undoText)
{
    if (m_binding)
        m_binding->beginGesture(undoText);
}

EffectBinding *CustomEditor::binding() const
{
    return m_binding.data();
}

void CustomEditor::endGesture()
{
    if (m_binding)
        m_binding->endGesture();
}

void CustomEditor::showMessage(const QString &text) const
{
    if (!text.isEmpty() && m_services.showMessage)
        m_services.showMessage(text);
}

} // namespace cv::ui::panels
