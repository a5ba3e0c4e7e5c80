#pragma once

#include "support/ExternalTools.h"
#include "support/ScopedEnv.h"
#include "ui/panels/analysis/BatchPanel.h"
#include "ui/panels/framework/PanelDialogs.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

class QTreeWidget;

namespace cv::services {
class Session;
}

namespace cv::ui {
class UiState;
}

namespace cv::test {

// The batch panel attached to services of its own, as a main window would attach it, over a
// settings folder of the test's own. Every request to the shell is recorded; the
// "exportSettings" dialog is answered by writing `exportAnswer` (when set) into the UI
// state, as the shell does when its dialog is accepted. File and folder choices are
// answered from `chosen`; any other modal step fails the test.
class BatchFixture : public ::testing::Test
{
protected:
    BatchFixture();
    ~BatchFixture() override;
    void SetUp() override;
    void TearDown() override;

    // The panel, made and attached now (settings are read at attachment).
    ui::panels::BatchPanel *attach();
    QString path(const QString &name) const { return QDir(m_folder.path()).filePath(name); }
    // A sox-made sine of 1 kHz: seconds long, peak at `peakDb`, at the rate and channels given.
    QString makeSine(const QString &name, double seconds, double peakDb = -6.0, int rate = 48000, int channels = 2);
    QString makeSilence(const QString &name, double seconds);

    template<typename T>
    T *find(const char *name) const
    {
        T *found = panel->widget()->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << "no " << name;
        return found;
    }
    void click(const char *name);
    QString cell(const char *list, int row, int column) const;
    QStringList column(const char *list, int column) const;
    // Until the run of that tab has ended (its Stop is disabled again), at most a minute.
    bool waitForEnd(const char *stopButton);
    QString setting(const QString &key) const;
    void setSetting(const QString &key, const QVariant &value);

    std::unique_ptr<services::Session> session;
    std::unique_ptr<ui::UiState> uiState;
    QStringList messages;
    QStringList dialogs;
    QString exportAnswer;
    QStringList chosen; // answers of file and folder choices, first first; several files split by "\n"
    QStringList choiceTitles;
    std::unique_ptr<ui::panels::BatchPanel> panel;

private:
    QTemporaryDir m_folder;
    // The run's own settings folder and hooks come back after the test.
    std::unique_ptr<ScopedEnv> m_settings;
    ui::panels::DialogHooks m_runHooks;
};

} // namespace cv::test
