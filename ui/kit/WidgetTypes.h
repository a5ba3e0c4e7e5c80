#pragma once

#include <QStringList>

namespace cv::ui {

// Registers the kit's widget types that no window places with the meta-type system, so that
// a host can create any of them by name with QMetaType::fromName(name).create() (no parent),
// and the value types their signals carry. Later calls do nothing.
void registerWidgetTypes();

// The names registerWidgetTypes makes creatable.
QStringList registeredWidgetTypeNames();

} // namespace cv::ui
