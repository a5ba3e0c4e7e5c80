#pragma once

#include <QString>
#include <QVariant>

class QDoubleSpinBox;
class QFormLayout;
class QFrame;
class QLabel;
class QObject;
class QPushButton;
class QScrollArea;
class QToolButton;
class QWidget;

namespace cv::ui::panels {

// The widgets every panel builds from, so that all panels look and behave alike. Each is
// new, with the given parent; the caller lays it out.

// A label in the dim text colour; fixed to `width` when above 0.
QLabel *makeFieldLabel(const QString &text, QWidget *parent, int width = 0);
// A wrapping label in the dim text colour.
QLabel *makeHintLabel(const QString &text, const QString &objectName, QWidget *parent);
// An auto-raised button showing the themed icon at 16 x 16 when there is one, else its text
// (the tooltip when the text is empty); the tooltip is its accessible name. Focus by tab only.
QToolButton *makeToolButton(const QString &iconName, const QString &text, const QString &toolTip,
                            const QString &objectName, QWidget *parent);
QToolButton *makeToggleButton(const QString &iconName, const QString &text, const QString &toolTip,
                              const QString &objectName, QWidget *parent);
QPushButton *makePushButton(const QString &text, const QString &objectName, QWidget *parent);
QFrame *makeSeparator(QWidget *parent);
// A form of settings rows: no margins, 8 pixels between caption and field, 4 between rows,
// every field that may grow grows.
QFormLayout *makeFormLayout();
// A value field that counts a typed value only once it is committed (keyboard tracking off).
QDoubleSpinBox *makeDoubleSpinBox(const QString &objectName, double min, double max, double step, int decimals,
                                  const QString &suffix, QWidget *parent);
// A frameless, resizing scroll area around the widget, with no parent of its own.
QScrollArea *makeScrollArea(QWidget *widget, const QString &objectName = {});

// Writes the property only when it differs, so a bus reader sees no change that is none.
void setPropertyIfChanged(QObject *object, const char *name, const QVariant &value);
// The property; invalid for no object.
QVariant propertyOf(const QObject *object, const char *name);

} // namespace cv::ui::panels
