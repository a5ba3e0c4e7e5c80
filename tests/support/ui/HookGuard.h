#pragma once

#include "ui/panels/framework/PanelDialogs.h"

#include <QDialog>
#include <QMenu>
#include <gtest/gtest.h>

namespace cv::test {

// Every modal step of a test is answered by a hook. A step no test answers fails the test
// instead of waiting for a user, and no file manager is ever started. A guard puts these
// answers back when it ends, whatever hooks the test installed meanwhile.
struct HookGuard {
    HookGuard() { install(); }
    ~HookGuard() { install(); }
    HookGuard(const HookGuard &) = delete;
    HookGuard &operator=(const HookGuard &) = delete;

    static void install()
    {
        ui::panels::DialogHooks &hooks = ui::panels::dialogHooks();
        hooks = {};
        hooks.execDialog = [](QDialog *dialog) {
            ADD_FAILURE() << "a dialog was left to a user: " << dialog->objectName().toStdString();
            return 0;
        };
        hooks.fileDialog = [](const QString &mode, QWidget *, const QString &title, const QString &, const QString &) {
            ADD_FAILURE() << "a file dialog was left to a user: " << mode.toStdString() << " " << title.toStdString();
            return QStringList();
        };
        hooks.chooseMenuAction = [](QMenu *menu) -> QAction * {
            ADD_FAILURE() << "a menu was left to a user: " << menu->objectName().toStdString();
            return nullptr;
        };
        hooks.revealPath = [](const QString &path) { ADD_FAILURE() << "a path was revealed: " << path.toStdString(); };
        hooks.copyText = [](const QString &text) { ADD_FAILURE() << "the clipboard was written: " << text.toStdString(); };
    }
};

} // namespace cv::test
