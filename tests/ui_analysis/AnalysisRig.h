#pragma once

// The analysis panels over real services: a services Session, a UI state and the panel
// services whose requests to the shell the rig records, files made by sox in a folder of
// the test's own, and the readings of the outside tools the figures are checked against.

#include "services/Favorites.h"
#include "services/JobQueue.h"
#include "services/Session.h"
#include "services/WaveItem.h"
#include "support/ui/HookGuard.h"
#include "ui/kit/UiState.h"
#include "ui/panels/framework/EditorServices.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

class QDialog;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace cv::test {

using AnswerHooks = HookGuard;

// A file made by sox from `effects` after "sox -D -n -r RATE -c CHANNELS -b 16 FILE" (no dither,
// so a silence stays digital silence).
void soxMake(const QString &path, int rate, int channels, const QStringList &effects);
// The samples sox decodes, interleaved 32-bit floats.
std::vector<float> soxSamples(const QString &path);
// The console program beside the test program; its output and exit code.
QString runConsole(const QStringList &args, const QString &settingsDir, int *exitCode);
// Presses the push button of that object name in a dialog a hook received; the dialog's result.
int pressButton(QDialog *dialog, const QString &buttonName);
// The widget of that object name below `root`; a failure of the test when there is none.
template<typename T>
T *named(const QObject *root, const char *name)
{
    T *found = root->findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}
// Waits with the event loop turning, for at most `timeoutMs`.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 30000);

class AnalysisRig
{
public:
    AnalysisRig();
    ~AnalysisRig();
    AnalysisRig(const AnalysisRig &) = delete;
    AnalysisRig &operator=(const AnalysisRig &) = delete;

    QString path(const QString &name) const { return work.filePath(name); }
    services::WaveItem *openWave(const QString &path);
    // The undo texts of the document, in order.
    static QStringList undoTexts(services::WaveItem *item);
    // One channel of the document as it reads now.
    std::vector<float> samples(services::WaveItem *item, int channel) const;

    QTemporaryDir work;
    std::unique_ptr<services::Session> session;
    ui::UiState state;
    QWidget window;
    ui::panels::EditorServices services;
    QStringList messages;
};

} // namespace cv::test
