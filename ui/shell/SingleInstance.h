#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace cv::ui {

// The channel through which a second start hands its command line to the running program.
// This build keeps only the channel's name and never finds a running instance: every start
// opens a window of its own, and nothing is ever received.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(const QString &name, QObject *parent = nullptr);

    const QString &name() const { return m_name; }
    // True when a running instance took the arguments (this start should end).
    bool forward(const QStringList &arguments);

signals:
    void messageReceived(QStringList arguments);

private:
    QString m_name;
};

} // namespace cv::ui
