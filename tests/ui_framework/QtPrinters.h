#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>

// Qt's strings as text in the messages of failed checks.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList &list, std::ostream *out)
{
    *out << "{\"" << list.join(QStringLiteral("\", \"")).toStdString() << "\"}";
}

inline void PrintTo(const QByteArray &bytes, std::ostream *out)
{
    *out << '"' << bytes.toStdString() << '"';
}
