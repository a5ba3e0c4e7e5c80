/*
 * Edits the button's colour in a popup frame that is built anew at each opening. The picker's
 * changes come through onPickerChanged(), which stores and announces them live. The frame's Hide
 * event, caught by eventFilter(), leads to onPopupHidden(), which ends the edit. Escape puts back
 * m_colorAtOpen before it closes the frame, so that colour is announced ahead of editingFinished.
 */
#include "ui/kit/ColorButton.h"

#include "ui/kit/ColorPicker.h"
#include "ui/kit/Theme.h"

#include <QFrame>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace cv::ui {

ColorButton::ColorButton(const QColor &color, QWidget *parent)
    : QAbstractButton(parent)
    , m_color(color)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(tr("Color"));
    connect(this, &QAbstractButton::clicked, this, &ColorButton::openPopup);
    Theme::updateOnChange(this);
}

ColorButton::ColorButton(QWidget *parent)
    : ColorButton(QColor(Qt::white), parent)
{
}

ColorButton::~ColorButton()
{
    // The filter goes first: deleting a visible frame hides it, and the Hide event would otherwise
    // run onPopupHidden() and emit from a button being destroyed.
    if (m_popup) {
        m_popup->removeEventFilter(this);
        delete m_popup;
    }
}

void ColorButton::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void ColorButton::setAllowNone(bool on)
{
    m_allowNone = on;
    // An open picker follows at once; otherwise openPopup() passes the flag on.
    if (m_picker)
        m_picker->setAllowNone(on);
}

void ColorButton::openPopup()
{
    if (m_popup || !isEnabled())
        return;
    auto *popup = new QFrame(this, Qt::Popup);
    // Closing deletes the frame together with the picker inside it, and both QPointers then turn
    // null.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(popup);
    layout->setContentsMargins(1, 1, 1, 1);
    auto *picker = new ColorPicker(popup);
    layout->addWidget(picker);
    picker->setAlphaEnabled(m_alphaAllowed);
    picker->setAllowNone(m_allowNone);
    picker->setRecentColors(ColorPicker::sharedRecentColors().mid(0, 12));
    picker->setColor(m_color);
    picker->setPreviousColor(m_color);
    m_colorAtOpen = m_color;
    // No edit is open yet; it starts with the first change, so opening and closing alone emits
    // nothing.
    m_editing = false;
    m_popup = popup;
    m_picker = picker;
    connect(picker, &ColorPicker::colorChanged, this, &ColorButton::onPickerChanged);
    popup->installEventFilter(this);
    placePopup();
    popup->show();
    picker->setFocus(Qt::PopupFocusReason);
    update();
}

void ColorButton::placePopup()
{
    m_popup->adjustSize();
    const QSize size = m_popup->size();
    QPoint at = mapToGlobal(QPoint(0, height() + 2));
    const QScreen *screen = this->screen();
    if (!screen)
        return m_popup->move(at);
    const QRect area = screen->availableGeometry();
    // QRect::bottom() is the last row inside, hence the + 1. With an area ending at 1080 and a
    // button at 1040 that is 18 high, a popup of 300 would span 1060 to 1360, so it goes above, at
    // 738.
    if (at.y() + size.height() > area.bottom() + 1)
        at.setY(mapToGlobal(QPoint(0, 0)).y() - 2 - size.height());
    // The left edge is applied last, so a popup wider than the screen keeps its left side visible.
    at.setX(std::max(std::min(at.x(), area.right() + 1 - size.width()), area.left()));
    at.setY(std::max(at.y(), area.top()));
    m_popup->move(at);
}

void ColorButton::onPickerChanged(const QColor &color)
{
    if (!m_editing) {
        m_editing = true;
        emit editingStarted();
    }
    m_color = color;
    update();
    emit colorChanged(color);
}

void ColorButton::onPopupHidden()
{
    // Sampling holds the mouse and keyboard, so it has to end when the popup goes away.
    if (m_picker)
        m_picker->stopSampling();
    if (m_popup)
        m_popup->removeEventFilter(this);
    // Cleared before editingFinished, so a slot that calls openPopup() gets a new popup.
    m_popup = nullptr;
    m_picker = nullptr;
    if (m_editing) {
        m_editing = false;
        ColorPicker::addSharedRecentColor(m_color);
        emit editingFinished();
    }
    update();
}

bool ColorButton::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_popup)
        return QAbstractButton::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Escape) {
            if (m_picker)
                m_picker->stopSampling();
            // Restored before close(), because hiding ends the edit with whatever m_color holds
            // then.
            if (m_editing && m_color != m_colorAtOpen) {
                m_color = m_colorAtOpen;
                update();
                emit colorChanged(m_color);
            }
            m_popup->close();
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (m_picker)
                m_picker->stopSampling();
            m_popup->close();
            return true;
        }
    } else if (event->type() == QEvent::Hide) {
        // Reached for each way of closing, a click outside included. Returning false afterwards
        // lets the frame handle the event too.
        onPopupHidden();
    }
    return false;
}

void ColorButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    ColorPicker::paintSwatch(painter, rect(), m_color, isEnabled());
    if (hasFocus() || m_popup) {
        painter.setPen(Theme::color(Theme::accent));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

} // namespace cv::ui
