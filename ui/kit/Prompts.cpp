/*
 * Passes a dialog's questions and file choices to the host's callbacks, with a cancelling answer
 * when a callback is empty.
 */
#include "ui/kit/Prompts.h"

#include <QCoreApplication>

namespace cv::ui {

int PromptHost::askUser(const MessageRequest &request) const
{
    if (ask)
        return ask(request);
    // Three buttons and an escapeIndex of -1 give 2, the last button.
    return request.escapeIndex < 0 ? int(request.buttons.size()) - 1 : request.escapeIndex;
}

QString PromptHost::choose(const FileRequest &request) const
{
    return chooseFile ? chooseFile(request) : QString();
}

void PromptHost::warn(const QString &id, const QString &title, const QString &text, const QString &details) const
{
    constexpr int warningIcon = 2;
    askUser({id, title, text, details, {QCoreApplication::translate("cv::ui::PromptHost", "OK")}, 0, -1, warningIcon});
}

} // namespace cv::ui
