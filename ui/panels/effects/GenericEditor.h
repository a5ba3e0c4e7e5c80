#pragma once

#include "ui/panels/effects/ParamDisplay.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;

namespace cv::ui {
class SliderRow;
}

namespace cv::ui::panels {

class EffectBinding;

// An effect's parameters as a column of rows under their group headings, each row wired to
// the binding: sliders for numbers (one drag one gesture "Edit %1"), check boxes for
// toggles, combo boxes for choices, a summary for curves and data (which custom editors
// edit). Rows whose visibility condition fails are hidden, and so is a heading with no
// visible row. The rows are built once; parameters the custom editor shows are left out.
// Main thread only.
class GenericEditor : public QWidget
{
    Q_OBJECT
public:
    GenericEditor(EffectBinding *binding, const QStringList &hiddenIds, QWidget *parent);

    // The ids that got a row, in descriptor order.
    QStringList shownParameters() const { return m_shown; }
    bool isRowVisible(const QString &id) const;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Row {
        const core::ParamSpec *spec = nullptr;
        QWidget *rowWidget = nullptr;
        SliderRow *slider = nullptr;
        QComboBox *combo = nullptr;
        QCheckBox *check = nullptr;
        QLabel *summary = nullptr;
    };
    struct Group {
        QLabel *header = nullptr;
        QStringList memberIds;
    };

    void build(const QStringList &hiddenIds);
    QWidget *makeRow(const core::ParamSpec &spec, int labelWidth, Row *row);
    void sync();

    QPointer<EffectBinding> m_binding;
    QHash<QString, Row> m_rows;
    QStringList m_shown;
    QList<Group> m_groups;
};

} // namespace cv::ui::panels
