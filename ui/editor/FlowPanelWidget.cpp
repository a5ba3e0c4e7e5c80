/*
 * Keeps a panel as tall as its wrapping layout needs at the current width and fills it with
 * command buttons. A resize leads to fitHeightToWidth(), which sets the minimum height and tells
 * the parent layout. buildWhenReady() leads to a single build(), where a subclass can make the
 * layout and then have addActionButtons() look up each action by id and wrap it in a button.
 */
#include "ui/editor/FlowPanelWidget.h"

#include "ui/editor/Hub.h"
#include "ui/kit/FlowLayout.h"

#include <QAction>
#include <QLayout>
#include <QToolButton>

#include <algorithm>

namespace cv::ui::editor {

namespace {

int layoutHeightFor(const QWidget *widget, int width)
{
    const QLayout *layout = widget->layout();
    return layout ? layout->heightForWidth(std::max(width, 1)) : 0;
}

} // namespace

FlowPanelWidget::FlowPanelWidget(Hub *hub, int preferredWidth, QWidget *parent)
    : QWidget(parent)
    , hub(hub)
    , m_preferredWidth(preferredWidth)
{
}

QSize FlowPanelWidget::sizeHint() const
{
    return {m_preferredWidth, layoutHeightFor(this, m_preferredWidth)};
}

void FlowPanelWidget::setPreferredWidth(int width)
{
    m_preferredWidth = width;
    updateGeometry();
}

int FlowPanelWidget::oneRowWidth() const
{
    const auto *flow = dynamic_cast<const FlowLayout *>(layout());
    if (!flow)
        return 0;
    const QMargins margins = flow->contentsMargins();
    int width = margins.left() + margins.right();
    int shown = 0;
    for (int i = 0; i < flow->count(); ++i) {
        QLayoutItem *item = flow->itemAt(i);
        // A child that was not shown yet also reports itself hidden until its parent appears. The
        // explicit flag singles out those hidden on purpose, so the width is already right before
        // the panel is first shown.
        if (item->widget() && item->widget()->isHidden() && item->widget()->testAttribute(Qt::WA_WState_ExplicitShowHide))
            continue;
        width += item->sizeHint().width();
        ++shown;
    }
    // Four shown items have three gaps; the lower bound keeps an empty row from subtracting one.
    return width + std::max(0, shown - 1) * flow->horizontalSpacing();
}

QSize FlowPanelWidget::minimumSizeHint() const
{
    QSize size = QWidget::minimumSizeHint();
    size.setHeight(std::max(size.height(), layoutHeightFor(this, width())));
    return size;
}

void FlowPanelWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitHeightToWidth(this);
}

void FlowPanelWidget::buildWhenReady()
{
    const auto buildOnce = [this] {
        if (m_built)
            return;
        // Set before build() runs, so that a repeated contextReady, even one raised during the
        // build, cannot add the buttons twice.
        m_built = true;
        build();
    };
    if (!hub)
        return;
    if (hub->isAttached())
        buildOnce();
    else
        connect(hub, &Hub::contextReady, this, buildOnce);
}

FlowLayout *FlowPanelWidget::makeFlowLayout(int spacing, const QMargins &margins)
{
    auto *layout = new FlowLayout(this, spacing, spacing, spacing);
    layout->setContentsMargins(margins);
    return layout;
}

void FlowPanelWidget::addActionButtons(FlowLayout *layout, const QStringList &ids, int iconSize)
{
    for (const QString &id : ids)
        layout->addWidget(makeActionButton(this, editorAction(hub, id), iconSize));
}

void fitHeightToWidth(QWidget *widget)
{
    const int height = layoutHeightFor(widget, widget->width());
    // updateGeometry() can make the parent lay out again, which may resize this widget and lead
    // back here. Stopping at an unchanged height ends that loop.
    if (height == widget->minimumHeight())
        return;
    widget->setMinimumHeight(height);
    widget->updateGeometry();
}

QAction *editorAction(const Hub *hub, const QString &id)
{
    // The command set is a child of the hub and its actions are children of the command set,
    // so a search by object name finds them without this file knowing the set's type.
    return hub ? hub->findChild<QAction *>(id) : nullptr;
}

QToolButton *makeActionButton(QWidget *parent, QAction *action, int iconSize)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("button.") + (action ? action->objectName() : QString()));
    button->setAutoRaise(true);
    button->setIconSize(QSize(iconSize, iconSize));
    button->setFocusPolicy(Qt::NoFocus);
    if (!action) {
        button->setEnabled(false);
        return button;
    }
    button->setDefaultAction(action);
    // Chosen once, from the icon the action has now; an icon set later does not change the style.
    button->setToolButtonStyle(action->icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
    return button;
}

} // namespace cv::ui::editor
