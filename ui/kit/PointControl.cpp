/*
 * Edits a point through two number fields and runs the state of a pick that the owner carries out.
 * Checking the button starts picking and emits the request; the owner reports progress through
 * setPickGesture(), and the picking state lasts until cancelPick(), which unchecking the button
 * and Escape also reach.
 */
#include "ui/kit/PointControl.h"

#include "ui/kit/ScrubVector.h"
#include "ui/kit/Theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QToolButton>

namespace cv::ui {

PointControl::PointControl(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_pickButton = new QToolButton(this);
    m_pickButton->setIcon(Theme::icon(QStringLiteral("target")));
    m_pickButton->setIconSize(QSize(16, 16));
    m_pickButton->setCheckable(true);
    m_pickButton->setToolTip(tr("Pick the point in the viewer"));
    m_pickButton->setAccessibleName(tr("Pick point"));
    layout->addWidget(m_pickButton);
    m_vector = new ScrubVector(2, this);
    m_vector->setDecimals(1);
    layout->addWidget(m_vector, 1);

    // clicked() is not emitted by setChecked(), so cancelPick() can uncheck the button without
    // coming back here.
    connect(m_pickButton, &QToolButton::clicked, this, [this](bool checked) {
        if (checked) {
            m_picking = true;
            emit pickRequested();
        } else {
            cancelPick();
        }
    });
    connect(m_vector, &ScrubVector::editingStarted, this, &PointControl::editingStarted);
    connect(m_vector, &ScrubVector::editingFinished, this, &PointControl::editingFinished);
    connect(m_vector, &ScrubVector::valuesChanged, this, [this](const QList<double> &values) {
        emit pointChanged(QPointF(values.value(0, 0.0), values.value(1, 0.0)));
    });
}

QPointF PointControl::point() const
{
    const QList<double> values = m_vector->values();
    return QPointF(values.value(0, 0.0), values.value(1, 0.0));
}

void PointControl::setPoint(const QPointF &point)
{
    m_vector->setValues({point.x(), point.y()});
}

void PointControl::setPickGesture(bool open, bool changed)
{
    // Only the step from closed to open emits; further calls with the gesture open just update the
    // changed flag.
    if (open && !m_pickGestureOpen)
        emit editingStarted();
    m_pickGestureOpen = open;
    m_pickGestureChanged = open && changed;
}

void PointControl::cancelPick()
{
    // The state is copied and reset before any signal goes out, so a handler that calls
    // cancelPick() again finds nothing left to emit.
    const bool wasPicking = m_picking;
    const bool closeGesture = m_pickGestureOpen && m_pickGestureChanged;
    m_pickGestureOpen = false;
    m_pickGestureChanged = false;
    m_picking = false;
    m_pickButton->setChecked(false);
    if (closeGesture)
        emit editingFinished();
    if (wasPicking)
        emit pickCancelled();
}

void PointControl::keyPressEvent(QKeyEvent *event)
{
    // Outside a pick, Escape goes on to the base class, so a parent can still use it.
    if (event->key() == Qt::Key_Escape && m_picking) {
        cancelPick();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace cv::ui
