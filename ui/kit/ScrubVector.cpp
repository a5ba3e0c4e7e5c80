/*
 * Lays out two or three ScrubValue fields in a row and reports them as one list of values. When a
 * field starts an edit, the values of that moment are kept as the base for the proportional link.
 * Each later change of a field reaches onComponentChanged(), which moves the other fields if the
 * link is on and then emits valuesChanged() once for the whole set. The chain button switches the
 * link.
 */
#include "ui/kit/ScrubVector.h"

#include "ui/kit/ScrubValue.h"
#include "ui/kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace cv::ui {

ScrubVector::ChainButton::ChainButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    // Tab reaches the button, but a click does not take the focus from the field that has it.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(ScrubVector::tr("Constrain proportions"));
    setAccessibleName(ScrubVector::tr("Constrain proportions"));
    Theme::updateOnChange(this);
    hide();
}

void ScrubVector::ChainButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF box((width() - 14) / 2.0, (height() - 14) / 2.0, 14, 14);
    // The icon's shape shows the link state; its colour is bright only when the link is on and the
    // button enabled.
    const bool lit = isChecked() && isEnabled();
    Theme::paintIcon(&painter, box, isChecked() ? QStringLiteral("chain") : QStringLiteral("chain-off"),
                     Theme::color(lit ? Theme::text : Theme::textDisabled));
    if (hasFocus()) {
        painter.setPen(QPen(Theme::color(Theme::accent), 1, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

ScrubVector::ScrubVector(int count, QWidget *parent)
    : QWidget(parent)
{
    count = count < 3 ? 2 : 3;
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_chainButton = new ChainButton(this);
    layout->addWidget(m_chainButton);
    const QString names[3] = {tr("X"), tr("Y"), tr("Z")};
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            auto *comma = new QLabel(QStringLiteral(","), this);
            comma->setProperty("dim", true);
            comma->setContentsMargins(0, 0, 3, 0);
            layout->addWidget(comma);
        }
        auto *field = new ScrubValue(this);
        field->setAccessibleName(names[i]);
        layout->addWidget(field);
        m_components << field;
        connect(field, &HotText::editingStarted, this, [this] {
            // Recorded before the signal goes on, so that the base holds the values from before
            // the edit.
            m_startValues = values();
            emit editingStarted();
        });
        connect(field, &ScrubValue::valueChanged, this, [this, i](double v) { onComponentChanged(i, v); });
        connect(field, &HotText::editingFinished, this, &ScrubVector::editingFinished);
    }
    layout->addStretch(1);
    connect(m_chainButton, &QAbstractButton::toggled, this, [this](bool on) {
        if (on == m_constrained)
            return;
        m_constrained = on;
        emit constrainedChanged(on);
    });
}

QList<double> ScrubVector::values() const
{
    QList<double> result;
    for (const ScrubValue *field : m_components)
        result << field->value();
    return result;
}

void ScrubVector::setValues(const QList<double> &values)
{
    // A shorter list leaves the remaining components alone, and extra entries are ignored.
    // setValue() emits nothing, so the link does not act on these values.
    for (int i = 0; i < m_components.size() && i < values.size(); ++i)
        m_components[i]->setValue(values.at(i));
}

void ScrubVector::setDecimals(int decimals)
{
    for (ScrubValue *field : m_components)
        field->setDecimals(decimals);
}

void ScrubVector::onComponentChanged(int index, double value)
{
    // Before the first gesture there are no start values, and the other components stay as they
    // are.
    if (m_constrained && m_startValues.size() == m_components.size()) {
        const double anchor = m_startValues.at(index);
        for (int j = 0; j < m_components.size(); ++j) {
            if (j == index)
                continue;
            // From a start of (100, 50), X at 150 gives Y = 150 / 100 * 50 = 75. From (0, 20), no
            // ratio exists, so X at 5 gives Y = 5 - 0 + 20 = 25. Measuring from the start lets a
            // drag pass through zero and return without losing the proportions.
            const double target = anchor != 0.0 ? value / anchor * m_startValues.at(j)
                                                : value - anchor + m_startValues.at(j);
            ScrubValue *other = m_components.at(j);
            // storeValue() emits nothing, so this method is not entered again for the other
            // fields. It also skips rounding, which keeps the ratio exact, while normalize() holds
            // each field to its own range.
            other->storeValue(other->normalize(target));
        }
    }
    emit valuesChanged(values());
}

} // namespace cv::ui
