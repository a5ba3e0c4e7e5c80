#pragma once

#include <QPointer>
#include <QWidget>

#include <array>

class QLineEdit;

namespace cv::ui::editor {

class Hub;

// The panel "selectionView": start, end and duration of the active item's selection and of
// the waveform view's visible range, in the editor's time format. Typing into a field moves
// the selection (and the play position to its start) or the visible range.
//
// Main thread only.
class SelectionViewWidget : public QWidget
{
    Q_OBJECT
public:
    enum Field { SelectionStart, SelectionEnd, SelectionDuration, ViewStart, ViewEnd, ViewDuration, FieldCount };

    explicit SelectionViewWidget(Hub *hub, QWidget *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Escape: the typed text is dropped and the waveform takes the keys again.
    void leaveField(QLineEdit *field);
    void bind();
    void bindItem();
    void refresh();
    void commitField(int index);
    // Shows a text in the field unless the user is typing into it.
    void showField(int index, const QString &text, bool enabled, bool readOnly);
    bool followsTransport() const;

    QPointer<Hub> m_hub;
    std::array<QLineEdit *, FieldCount> m_fields{};
    QPointer<QObject> m_selectionSource;
    QPointer<QObject> m_contentSource;
};

} // namespace cv::ui::editor
