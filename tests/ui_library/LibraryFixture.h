#pragma once

#include "services/Session.h"
#include "ui/kit/UiState.h"
#include "ui/panels/framework/EditorServices.h"
#include "ui/panels/framework/Panel.h"

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList &list, std::ostream *out)
{
    *out << "{\"" << list.join(QStringLiteral("\", \"")).toStdString() << "\"}";
}

namespace cv::services {
class SessionItem;
class WaveItem;
}

namespace cv::test {

// Every modal step of the panels answered by the test: file choosers from a queue, dialogs
// by a function, each one recorded. A step nobody answers fails the test, and no file
// manager, menu or clipboard of the desktop is touched. Ending the script puts those
// failing answers back.
struct ModalScript {
    struct FileAsk {
        QString mode;
        QString title;
        QString dir;
        QString filter;
    };

    ModalScript();
    ~ModalScript();
    ModalScript(const ModalScript &) = delete;
    ModalScript &operator=(const ModalScript &) = delete;

    QStringList files;         // the answers of file choosers, first first; none: cancelled
    QList<FileAsk> fileAsks;   // what was asked
    std::function<int(QDialog *)> onDialog; // the result code of a dialog; unset: a failure
    QStringList dialogs;       // object names of the dialogs run
    QStringList messages;      // "messageText" of every message dialog, in order

    static void failUnanswered();
};

// The panels' world as the main window gives it: a real services Session over files made
// by sox in the test's own folder, the UI state, a host window and the shell's requests,
// whose notices are recorded.
class PanelTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    ui::panels::EditorServices services();
    // Attaches the panel to these services and shows its widget at that size, as a dock would.
    void showAttached(ui::IPanel &panel, int width, int height);
    QString path(const QString &name) const;
    // A sox sine of half scale: `seconds` long at the rate and channel count given, 16 bits.
    QString makeWave(const QString &name, double seconds, int rate, int channels = 2);
    services::WaveItem *openWave(const QString &file);
    services::SessionItem *newSession(const QString &name, int tracks = 2);
    void waitIdle();

    services::Session session;
    ui::UiState uiState;
    QWidget window;
    QStringList notices; // what the panels asked the shell to show
    ModalScript modal;

private:
    QTemporaryDir m_folder;
};

// The text of a child label or elided label of that name; fails when there is none.
QString labelText(QWidget *root, const QString &name);

// The bytes of a file; empty when it cannot be read.
QByteArray fileBytes(const QString &path);

} // namespace cv::test
