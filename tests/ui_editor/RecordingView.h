/*
 * Each command only appends a short text to one shared list, in call order, so a test can compare
 * the list to see which commands arrived, how often and in what sequence.
 */
#pragma once

#include "ui/panels/framework/ViewCommands.h"

#include <QString>
#include <QStringList>

namespace cv::test {

// A multitrack view as the editor's commands see one: it notes every command that reaches it.
class RecordingView : public ui::ViewCommands
{
public:
    QStringList called;
    // Holds only the latest frame; earlier ones remain in the list's texts, where locate(480)
    // leaves "locate 480".
    qint64 located = -1;

    void zoomIn() override { called.append(QStringLiteral("zoomIn")); }
    void zoomOut() override { called.append(QStringLiteral("zoomOut")); }
    void zoomFull() override { called.append(QStringLiteral("zoomFull")); }
    void zoomToSelection() override { called.append(QStringLiteral("zoomToSelection")); }
    // The text is shorter than the method's name, as with "deselect" below, and expectations must
    // match it exactly.
    void deleteSelection() override { called.append(QStringLiteral("delete")); }
    void selectAll() override { called.append(QStringLiteral("selectAll")); }
    void deselectAll() override { called.append(QStringLiteral("deselect")); }
    void copy() override { called.append(QStringLiteral("copy")); }
    void cut() override { called.append(QStringLiteral("cut")); }
    void paste() override { called.append(QStringLiteral("paste")); }
    void addMarker() override { called.append(QStringLiteral("addMarker")); }
    void locate(qint64 frame) override
    {
        located = frame;
        called.append(QStringLiteral("locate %1").arg(frame));
    }
    bool recordSession(bool start) override
    {
        // The bool is formatted as a number: "record 1" for true, "record 0" for false.
        called.append(QStringLiteral("record %1").arg(start));
        return false;
    }
};

} // namespace cv::test
