#include "ColumnFit.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPointer>
#include <QStyle>
#include <QToolTip>

#include <algorithm>
#include <numeric>
#include <vector>

namespace cv::ui {

namespace {

class ColumnFitter : public QObject
{
public:
    ColumnFitter(QAbstractItemView *view, QHeaderView *header, const QList<int> &wholeColumns)
        : QObject(view), m_view(view), m_header(header)
    {
        const int count = header->count();
        for (int section = 0; section + 1 < count; ++section) {
            m_whole.push_back(wholeColumns.contains(section));
            m_toContents.push_back(header->sectionResizeMode(section) == QHeaderView::ResizeToContents);
            m_wanted.push_back(header->sectionSize(section));
            header->setSectionResizeMode(section, QHeaderView::Interactive);
        }
        // The last column is sized here: stretched, the header keeps it at least at its
        // default size, wider than a short title needs, and the list scrolls again.
        header->setStretchLastSection(false);
        header->setSectionResizeMode(count - 1, QHeaderView::Interactive);
        view->viewport()->installEventFilter(this);
        // A width the user drags a column to is the one it keeps while there is room; the
        // others are fitted around it again, so the list neither scrolls nor leaves a gap.
        connect(header, &QHeaderView::sectionResized, this, [this](int section, int, int size) {
            if (m_fitting)
                return;
            if (section < int(m_wanted.size()) && !m_toContents[size_t(section)])
                m_wanted[size_t(section)] = size;
            fitLater();
        });
        if (QAbstractItemModel *model = view->model()) {
            for (auto changed : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
                connect(model, changed, this, &ColumnFitter::fitLater);
            connect(model, &QAbstractItemModel::dataChanged, this, &ColumnFitter::fitLater);
            connect(model, &QAbstractItemModel::modelReset, this, &ColumnFitter::fitLater);
            connect(model, &QAbstractItemModel::layoutChanged, this, &ColumnFitter::fitLater);
        }
        fit();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            fit();
        else if (event->type() == QEvent::ToolTip && showWholeText(static_cast<QHelpEvent *>(event)))
            return true;
        return QObject::eventFilter(watched, event);
    }

private:
    void fitLater()
    {
        if (m_queued)
            return;
        m_queued = true;
        QMetaObject::invokeMethod(this, [this] {
            m_queued = false;
            fit();
        }, Qt::QueuedConnection);
    }

    int wantedWidth(int section) const
    {
        if (!m_toContents[size_t(section)])
            return m_wanted[size_t(section)];
        return std::max(m_header->sectionSizeHint(section), m_view->sizeHintForColumn(section));
    }

    // Whether no cell of the column shows any text.
    bool columnEmpty(int section) const
    {
        const QAbstractItemModel *model = m_view->model();
        if (!model)
            return true;
        for (int row = 0; row < model->rowCount(); ++row)
            if (!model->index(row, section).data(Qt::DisplayRole).toString().isEmpty())
                return false;
        return true;
    }

    // Each column down to the floor in proportion to what it would take beyond it, so that
    // they take the budget; the floors themselves where the budget is less.
    static void giveWay(std::vector<int> &widths, const std::vector<int> &floors, int budget)
    {
        const int least = std::accumulate(floors.begin(), floors.end(), 0);
        const int spare = std::max(0, budget - least);
        int extra = 0;
        for (size_t i = 0; i < widths.size(); ++i)
            extra += widths[i] - floors[i];
        for (size_t i = 0; i < widths.size(); ++i)
            widths[i] = floors[i] + (extra > 0 ? int(qint64(widths[i] - floors[i]) * std::min(spare, extra) / extra) : 0);
    }

    void fit()
    {
        const int last = m_header->count() - 1;
        if (last < 0 || last > int(m_wanted.size()))
            return;
        std::vector<int> widths;
        for (int section = 0; section < last; ++section)
            widths.push_back(m_header->isSectionHidden(section) ? 0 : wantedWidth(section));
        const int room = m_view->viewport()->width();
        const int lastNeeds = m_header->sectionSizeHint(last);
        const int wanted = std::accumulate(widths.begin(), widths.end(), 0);
        // The columns give way first down to their contents' width, the cells whole: a width
        // the user gave a column is kept while there is room for it.
        std::vector<int> contents;
        for (int section = 0; section < last; ++section) {
            const int width = widths[size_t(section)];
            const int content = std::max(m_header->sectionSizeHint(section), m_view->sizeHintForColumn(section));
            contents.push_back(width == 0 || m_whole[size_t(section)] ? width : std::min(width, content));
        }
        const int whole = std::accumulate(contents.begin(), contents.end(), 0);
        // An empty last column says nothing: it takes what is left where that holds its title,
        // and is scrolled to where it does not, rather than have the columns with text cut
        // their cells to keep it in view ("Marke…" and "Subc…" beside an empty Description).
        const bool lastYields = whole + lastNeeds > room && !m_header->isSectionHidden(last) && columnEmpty(last);
        const int budget = lastYields ? room : std::max(0, room - lastNeeds);
        if (wanted > budget) {
            giveWay(widths, contents, budget);
            // Then down to its title's width at most: a column's title is what says what its
            // cells are. A whole column gives nothing.
            if (whole > budget) {
                std::vector<int> floors;
                for (int section = 0; section < last; ++section) {
                    const int width = widths[size_t(section)];
                    const int title = std::max(m_header->minimumSectionSize(), m_header->sectionSizeHint(section));
                    floors.push_back(width == 0 || m_whole[size_t(section)] ? width : std::min(width, title));
                }
                giveWay(widths, floors, budget);
                if (std::accumulate(floors.begin(), floors.end(), 0) > budget)
                    endViewAtAColumnsEdge(widths, room);
            }
        }
        if (lastYields)
            endViewAtAColumnsEdge(widths, room);
        widths.push_back(std::max(lastNeeds, room - std::accumulate(widths.begin(), widths.end(), 0)));
        m_fitting = true;
        for (int section = 0; section <= last; ++section)
            if (!m_header->isSectionHidden(section) && m_header->sectionSize(section) != widths[size_t(section)])
                m_header->resizeSection(section, widths[size_t(section)]);
        m_fitting = false;
    }

    // A view that scrolls sideways ends at a column's edge rather than in a column: the
    // room after the columns that stand whole in it goes to the first column that gives way,
    // and the next one starts out of view, to be scrolled to.
    void endViewAtAColumnsEdge(std::vector<int> &widths, int room) const
    {
        int used = 0;
        for (int width : widths) {
            if (used + width > room)
                break;
            used += width;
        }
        for (size_t i = 0; i < widths.size(); ++i)
            if (widths[i] > 0 && !m_whole[i]) {
                widths[i] += room - used;
                return;
            }
    }

    // The text of a cell the column cuts, whole; a cell with a tool tip of its own keeps it.
    bool showWholeText(QHelpEvent *event)
    {
        const QModelIndex index = m_view->indexAt(event->pos());
        if (!index.isValid() || index.data(Qt::ToolTipRole).isValid())
            return false;
        const QString text = index.data(Qt::DisplayRole).toString();
        const QRect cell = m_view->visualRect(index);
        const int margin = 2 * (m_view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_view) + 1);
        if (text.isEmpty() || m_view->fontMetrics().horizontalAdvance(text) + margin <= cell.width())
            return false;
        QToolTip::showText(event->globalPos(), text, m_view->viewport(), cell);
        return true;
    }

    QPointer<QAbstractItemView> m_view;
    QHeaderView *m_header;
    std::vector<int> m_wanted;
    std::vector<bool> m_toContents;
    std::vector<bool> m_whole;
    bool m_fitting = false;
    bool m_queued = false;
};

} // namespace

void fitColumnsAcross(QAbstractItemView *view, QHeaderView *header, const QList<int> &wholeColumns)
{
    if (view && header)
        new ColumnFitter(view, header, wholeColumns);
}

} // namespace cv::ui
