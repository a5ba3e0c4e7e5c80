#pragma once

// The small line editor a value field opens in place for a typed value.

#include <QLineEdit>
#include <QPointer>
#include <QString>

namespace cv::ui {

// Fills EDITOR, made and placed by the field, with TYPED (the text the user began with) or
// else with CURRENT all selected, lets FILTER see its events, and shows and focuses it.
void showFieldEditor(QLineEdit *editor, const QString &typed, const QString &current, QObject *filter);

// What a closed field editor held.
struct ClosedFieldEditor {
    QString typed;
    bool hadFocus = false;
};

// Empties SLOT first, so that the field no longer treats the editor as open while it goes,
// then unhooks FILTER from the editor, hides it and deletes it later.
ClosedFieldEditor closeFieldEditor(QPointer<QLineEdit> &slot, QObject *filter);

} // namespace cv::ui
