/*
 * Extracts the property name from a dynamic property change event; a null event also gives an
 * empty name.
 */
#include "ui/kit/PropertyBus.h"

#include <QDynamicPropertyChangeEvent>

namespace cv::ui::bus {

QByteArray changedName(const QEvent *event)
{
    if (!event || event->type() != QEvent::DynamicPropertyChange)
        return QByteArray();
    return static_cast<const QDynamicPropertyChangeEvent *>(event)->propertyName();
}

} // namespace cv::ui::bus
