/*
 * Shows the current label colour as a square swatch and lets the user change it from a pop-up
 * menu. A click, Return, Enter or Down leads to showMenu(), whose entries report back through a
 * callback to choose(), which stores the number and emits the signal. The button face and the menu
 * icons are painted by the same static function, so they match.
 */
#include "ui/kit/LabelColorButton.h"

#include "ui/kit/Theme.h"

#include <QKeyEvent>
#include <QMenu>
#include <QPainter>

#include <cmath>

namespace cv::ui {

LabelColorButton::LabelColorButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(tr("Label color"));
    setToolTip(Theme::labelColorName(0));
    connect(this, &QAbstractButton::clicked, this, &LabelColorButton::showMenu);
    Theme::updateOnChange(this);
}

void LabelColorButton::setLabel(int label)
{
    m_label = label >= 0 && label <= 16 ? label : 0;
    setToolTip(Theme::labelColorName(m_label));
    update();
}

void LabelColorButton::drawLabelSwatch(QPainter *painter, const QRectF &rect, int label, bool enabled)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    QColor c = Theme::labelColor(label);
    // Keeps the fill one pixel inside, leaving that ring to the border drawn last.
    const QRectF inner = rect.adjusted(1, 1, -1, -1);
    if (c.isValid()) {
        if (!enabled)
            c.setAlpha(110);
        painter->fillRect(inner, c);
    } else {
        painter->fillRect(inner, Theme::color(Theme::input));
        // Only the diagonal is smoothed. The clip cuts the ends of its 1.2 wide stroke, which
        // would otherwise spill over the border.
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setClipRect(inner);
        painter->setPen(QPen(Theme::color(Theme::textDisabled), 1.2));
        painter->drawLine(inner.bottomLeft(), inner.topRight());
        painter->setClipping(false);
        painter->setRenderHint(QPainter::Antialiasing, false);
    }
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(Theme::color(Theme::border), 1));
    // The half-pixel inset centres the 1 wide pen on the outermost pixels: a rect from 1 to 13 is
    // outlined from 1.5 to 12.5.
    painter->drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
    painter->restore();
}

QMenu *LabelColorButton::buildLabelMenu(int current, QWidget *parent, const std::function<void(int)> &onChosen)
{
    auto *menu = new QMenu(parent);
    for (int i = 0; i <= 16; ++i) {
        QIcon icon;
        for (qreal ratio : {1.0, 1.25, 1.5, 2.0}) {
            // One pixmap per screen scale, rounded to whole pixels: 14 * 1.25 = 17.5 gives 18.
            const int side = int(std::lround(14 * ratio));
            QPixmap pixmap(side, side);
            // Set before painting starts, so the swatch below is placed in logical units at every
            // scale.
            pixmap.setDevicePixelRatio(ratio);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            drawLabelSwatch(&painter, QRectF(1, 1, 12, 12), i, true);
            painter.end();
            icon.addPixmap(pixmap);
        }
        QAction *action = menu->addAction(icon, Theme::labelColorName(i));
        action->setData(i);
        action->setIconVisibleInMenu(true);
        if (i == current) {
            QFont bold = action->font();
            bold.setWeight(QFont::Bold);
            action->setFont(bold);
        }
        // The callback is captured by copy because the menu outlives this call; with the menu as
        // context, the connection ends with it.
        QObject::connect(action, &QAction::triggered, menu, [onChosen, i] { onChosen(i); });
        if (i == 0)
            menu->addSeparator();
    }
    return menu;
}

void LabelColorButton::showMenu()
{
    // The guarded pointer turns null once the menu is deleted, so a menu that still exists blocks
    // a second one.
    if (m_menu || !isEnabled())
        return;
    QMenu *menu = buildLabelMenu(m_label, this, [this](int label) { choose(label); });
    menu->setAttribute(Qt::WA_DeleteOnClose);
    m_menu = menu;
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator() && action->data().toInt() == m_label) {
            menu->setActiveAction(action);
            break;
        }
    }
    // popup() returns at once, so the choice arrives later through the callback.
    menu->popup(mapToGlobal(QPoint(0, height() + 1)));
}

void LabelColorButton::choose(int label)
{
    // Picking the current label again emits nothing.
    if (label == m_label)
        return;
    m_label = label;
    setToolTip(Theme::labelColorName(label));
    update();
    emit labelChanged(label);
}

void LabelColorButton::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Down:
        showMenu();
        return;
    default:
        QAbstractButton::keyPressEvent(event);
    }
}

void LabelColorButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Largest centred square, less one pixel all round for the focus frame: 20 x 16 gives side 16
    // and a 14 pixel swatch at (3, 1).
    const int side = std::min(width(), height());
    drawLabelSwatch(&painter, QRectF((width() - side) / 2 + 1, (height() - side) / 2 + 1, side - 2, side - 2), m_label,
                    isEnabled());
    if (hasFocus()) {
        painter.setPen(Theme::color(Theme::accent));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

} // namespace cv::ui
