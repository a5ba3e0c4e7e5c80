#pragma once

#include <QLineEdit>
#include <QStringList>
#include <QTimer>

class QAction;

namespace cv::ui {

// A line edit for filter texts: a search icon at the left, a clear button at the right and a
// searchChanged signal that waits until typing pauses (250 ms unless the owner changes the
// timer). The same text and field are never signalled twice in a row. With a list of search
// fields, the icon and Alt+Down open a menu to pick the field. Main thread only.
class SearchField : public QLineEdit
{
    Q_OBJECT
public:
    explicit SearchField(QWidget *parent = nullptr);

    void setPlaceholder(const QString &text);
    void setFields(const QStringList &fields);
    QStringList fields() const { return m_fields; }
    int currentField() const { return m_currentField; }
    QTimer *debounceTimer() { return &m_debounceTimer; }
    QAction *clearAction() const { return m_clearAction; }

signals:
    void searchChanged(QString text, int fieldIndex);
    void fieldChanged(int fieldIndex);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void emitSearch();
    void updatePlaceholder();
    void showFieldMenu();
    void chooseField(int index);

    QStringList m_fields;
    int m_currentField = 0;
    QString m_placeholder;
    QString m_lastText;
    int m_lastField = 0;
    QTimer m_debounceTimer;
    QAction *m_searchAction = nullptr;
    QAction *m_clearAction = nullptr;
};

} // namespace cv::ui
