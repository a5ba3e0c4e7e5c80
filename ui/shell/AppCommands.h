#pragma once

namespace cv::ui {

class CommandTable;
class MainWindow;

// The application's own commands, as rows of the window's command table: id, text, default
// key, menu place, handler (one operation of the window) and state rule. The keys are the
// defaults the user can change through the shortcut registry.
class AppCommands
{
public:
    // The URL of the online manual.
    static const char *manualUrl();
    static void build(MainWindow &window, CommandTable &table);
};

} // namespace cv::ui
