/*
 * Gives gtest PrintTo overloads that it finds through argument-dependent lookup, so a failed
 * comparison shows Qt strings, lists and byte arrays as quoted text, a list with one item per
 * line.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <QByteArray>

#include <ostream>

// Readable failure messages for Qt strings in the model tests.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << "{";
    for (qsizetype i = 0; i < list.size(); ++i)
        *os << (i ? ",\n " : "\n ") << '"' << list.at(i).toStdString() << '"';
    *os << " }";
}

inline void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << '"' << bytes.toStdString() << '"';
}
