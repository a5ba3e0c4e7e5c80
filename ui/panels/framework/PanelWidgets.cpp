/*
 * Makes ready-configured Qt widgets for the panels and adds two null-tolerant helpers for object
 * properties. Colours and icons are read from Theme once, while a widget is being made. Most
 * widgets belong to the parent passed in, but the form layout and the scroll area start without
 * one, so the caller owns them until they are placed.
 */
#include "ui/panels/framework/PanelWidgets.h"

#include "ui/kit/Theme.h"

#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

namespace cv::ui::panels {

namespace {

// Changes a copy of the palette and sets it back; only WindowText differs, the role a QLabel draws
// its text in.
void dimText(QWidget *widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, Theme::color(Theme::textDim));
    widget->setPalette(palette);
}

} // namespace

QLabel *makeFieldLabel(const QString &text, QWidget *parent, int width)
{
    auto *label = new QLabel(text, parent);
    dimText(label);
    if (width > 0)
        label->setFixedWidth(width);
    return label;
}

QLabel *makeHintLabel(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    dimText(label);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

QToolButton *makeToolButton(const QString &iconName, const QString &text, const QString &toolTip,
                            const QString &objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    // The name must be known to Theme as well as non-empty; otherwise the button shows text, so a
    // missing icon does not leave it blank.
    if (!iconName.isEmpty() && Theme::hasIcon(iconName)) {
        button->setIcon(Theme::icon(iconName));
        button->setIconSize(QSize(16, 16));
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    } else {
        button->setText(text.isEmpty() ? toolTip : text);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    }
    // A click leaves the keyboard focus where it was, while the tab key still reaches the button.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

QToolButton *makeToggleButton(const QString &iconName, const QString &text, const QString &toolTip,
                              const QString &objectName, QWidget *parent)
{
    QToolButton *button = makeToolButton(iconName, text, toolTip, objectName, parent);
    button->setCheckable(true);
    return button;
}

QPushButton *makePushButton(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    // Push buttons inside a QDialog are auto-default unless told otherwise, and Enter could then
    // press this one.
    button->setAutoDefault(false);
    return button;
}

QFrame *makeSeparator(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    return line;
}

QFormLayout *makeFormLayout()
{
    auto *form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(4);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return form;
}

QDoubleSpinBox *makeDoubleSpinBox(const QString &objectName, double min, double max, double step, int decimals,
                                  const QString &suffix, QWidget *parent)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setObjectName(objectName);
    // Set before the range, because the box rounds its limits to the decimals in force: with the
    // default of 2, a minimum of 0.001 would become 0.
    box->setDecimals(decimals);
    box->setRange(min, max);
    box->setSingleStep(step);
    box->setSuffix(suffix);
    // With tracking on, typing 440 could report 4, then 44, then 440.
    box->setKeyboardTracking(false);
    return box;
}

QScrollArea *makeScrollArea(QWidget *widget, const QString &objectName)
{
    auto *area = new QScrollArea();
    area->setFrameShape(QFrame::NoFrame);
    // The content is stretched to fill the area, and scroll bars appear once the area is smaller
    // than the content's minimum size.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setFocusPolicy(Qt::NoFocus);
    area->setMinimumSize(120, 48);
    // The area takes ownership of the widget, which is deleted with it.
    area->setWidget(widget);
    if (!objectName.isEmpty())
        area->setObjectName(objectName);
    return area;
}

void setPropertyIfChanged(QObject *object, const char *name, const QVariant &value)
{
    // A property not set before reads as an invalid QVariant, so its first valid value differs and
    // is written.
    if (object && object->property(name) != value)
        object->setProperty(name, value);
}

QVariant propertyOf(const QObject *object, const char *name)
{
    return object ? object->property(name) : QVariant();
}

} // namespace cv::ui::panels
