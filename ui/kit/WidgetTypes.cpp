/*
 * Registers a fixed set of widget classes and value types with Qt's meta-type system. The widget
 * set is the template argument list in registeredWidgetTypeNames, whose first call registers the
 * classes and caches their names; registerWidgetTypes forces that call and then adds the value
 * types.
 */
#include "ui/kit/WidgetTypes.h"

#include "ui/kit/AngleDial.h"
#include "ui/kit/ColorWheelWidget.h"
#include "ui/kit/HistogramWidget.h"
#include "ui/kit/ImageView.h"
#include "ui/kit/LabelColorButton.h"
#include "ui/kit/PanelColumn.h"
#include "ui/kit/PointControl.h"
#include "ui/kit/SwitchButton.h"
#include "ui/kit/TagEdit.h"
#include "ui/kit/TokenEdit.h"
#include "ui/kit/ToneCurveWidget.h"

#include <QMetaType>

namespace cv::ui {

namespace {

// A widget is not copyable, but the meta-type system only needs its default constructor
// and destructor to create one by name.
template <typename... Widgets>
QStringList registerAll()
{
    // Names follow the order of the template arguments and include the namespace, as in
    // cv::ui::ToneCurveWidget.
    QStringList names;
    (names << ... << QString::fromLatin1(QMetaType::fromType<Widgets>().name()));
    (qRegisterMetaType<Widgets>(), ...);
    return names;
}

} // namespace

QStringList registeredWidgetTypeNames()
{
    // The local static runs registerAll once, whichever function is called first, so asking for
    // the names already makes the widgets creatable.
    static const QStringList names = registerAll<AngleDial, ColorWheelWidget, HistogramWidget, ImageView, ToneCurveWidget,
                                                 TagEdit, TokenEdit, LabelColorButton, SwitchButton, PointControl,
                                                 PanelColumn>();
    return names;
}

void registerWidgetTypes()
{
    registeredWidgetTypeNames();
    qRegisterMetaType<ColorWheel>();
    qRegisterMetaType<HistogramWidget::Zone>();
    qRegisterMetaType<ImageView::ZoomMode>();
    qRegisterMetaType<ToneCurveWidget::Channel>();
    qRegisterMetaType<QList<QPointF>>();
    qRegisterMetaType<QList<double>>();
}

} // namespace cv::ui
