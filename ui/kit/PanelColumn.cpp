/*
 * Stacks sections in a scrolling column that widens to fit them. They sit in the layout of an
 * inner body widget, and the column watches that body's layout requests to recompute its own
 * minimum width, as there is no horizontal scroll bar.
 */
#include "ui/kit/PanelColumn.h"

#include "ui/kit/Theme.h"

#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace cv::ui {

namespace {

class ColumnBody : public QWidget
{
public:
    explicit ColumnBody(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        Theme::updateOnChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::color(Theme::panel));
    }
};

} // namespace

PanelColumn::PanelColumn(QWidget *parent)
    : QScrollArea(parent)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setMinimumWidth(minimumColumnWidth);
    setMaximumWidth(maximumColumnWidth);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_body = new ColumnBody;
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(0);
    // Takes up spare height so that sections stay at the top; addSection() relies on it being the
    // last item.
    m_bodyLayout->addStretch(1);
    setWidget(m_body);
    m_body->installEventFilter(this);
}

PanelColumn::~PanelColumn()
{
    // The base destructors delete the body's children after the members are gone, so a destroyed
    // signal still connected would reach a list that no longer exists.
    for (QObject *object : std::as_const(m_connectedObjects))
        if (object)
            disconnect(object, nullptr, this, nullptr);
    m_connectedObjects.clear();
}

void PanelColumn::addSection(QWidget *section)
{
    m_bodyLayout->insertWidget(m_bodyLayout->count() - 1, section);
}

void PanelColumn::trackConnections(QObject *object)
{
    if (!object || m_connectedObjects.contains(object))
        return;
    m_connectedObjects.append(object);
    // The object is already being destroyed here, so its pointer serves only as a key.
    connect(object, &QObject::destroyed, this, [this](QObject *gone) { m_connectedObjects.removeAll(gone); });
}

bool PanelColumn::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_body && event->type() == QEvent::LayoutRequest) {
        int wanted = m_body->minimumSizeHint().width() + 2 * frameWidth();
        if (verticalScrollBar())
            wanted += verticalScrollBar()->sizeHint().width();
        // A body asking for 300 with a 15 pixel scroll bar gives 315; one asking for 600 is held
        // at 480.
        wanted = std::clamp(wanted, minimumColumnWidth, maximumColumnWidth);
        if (wanted != minimumWidth())
            setMinimumWidth(wanted);
    }
    return QScrollArea::eventFilter(watched, event);
}

} // namespace cv::ui
