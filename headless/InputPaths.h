#pragma once

#include <QJsonObject>
#include <QString>

namespace cv::headless {

// A path as one line: one holding a line break or another control character is shown as a
// quoted JSON string, so it cannot split the line or pass for something else.
QString shownPath(const QString &path);

// Why `path` cannot be read as an input file, in the one wording every command and tool gives
// for each cause, or empty when it names a regular file (through links): "There is no file at
// %1", "Cannot open \"%1\": it is a folder, not a file." and the like for what is there
// instead, or "Cannot open \"%1\": Permission denied." for a file that cannot be opened.
QString inputFileProblem(const QString &path);

// A refusal naming the first key of a tool call whose text holds an unpaired UTF-16 surrogate
// (a JSON escape such as "\udce9"), or empty. Such a text names no file: written to the
// system it would become U+FFFD, the name of another file.
QString unpairedSurrogateRefusal(const QString &tool, const QJsonObject &arguments);

} // namespace cv::headless
