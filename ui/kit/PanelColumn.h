#pragma once

#include <QList>
#include <QScrollArea>

class QVBoxLayout;

namespace cv::ui {

// A vertical scroll area for a column of panel sections. Its minimum width follows what its
// content asks for, between 220 and 480 pixels. Main thread only.
class PanelColumn : public QScrollArea
{
    Q_OBJECT
public:
    static constexpr int minimumColumnWidth = 220;
    static constexpr int maximumColumnWidth = 480;

    explicit PanelColumn(QWidget *parent = nullptr);
    ~PanelColumn() override;

    // Appends a section above the final stretch.
    void addSection(QWidget *section);
    // Remembers an object whose signals the column connected to itself, so that they are
    // cut before the column goes.
    void trackConnections(QObject *object);
    QWidget *body() const { return m_body; }
    QVBoxLayout *bodyLayout() const { return m_bodyLayout; }

    QSize sizeHint() const override { return QSize(280, 600); }
    QSize minimumSizeHint() const override { return QSize(220, 120); }

signals:
    void soloModeChanged(bool solo);
    void stateChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_body = nullptr;
    QVBoxLayout *m_bodyLayout = nullptr;
    QList<QObject *> m_connectedObjects;
};

} // namespace cv::ui
