/*
 * Turns a header and rows of cells into CSV bytes: each cell passes through csvField, and the
 * lines are joined and encoded as UTF-8.
 */
#include "ui/panels/library/MarkerCsv.h"

namespace cv::ui::panels {

namespace {

const QString lineEnd = QStringLiteral("\r\n");

bool startsFormula(const QString &text)
{
    if (text.isEmpty())
        return false;
    const QChar first = text.front();
    return first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' || first == u'\r';
}

} // namespace

QString csvField(const QString &text)
{
    // The apostrophe makes a spreadsheet take the cell as text. It is added before the test for
    // quotes, so =A1,B1 becomes "'=A1,B1" with the apostrophe inside them.
    const QString cell = startsFormula(text) ? QLatin1Char('\'') + text : text;
    const bool quoted = cell.contains(u',') || cell.contains(u'"') || cell.contains(u'\n') || cell.contains(u'\r')
                        || cell.startsWith(u' ') || cell.endsWith(u' ');
    if (!quoted)
        return cell;
    QString escaped = cell;
    escaped.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QByteArray markerListCsv(const QStringList &header, const QList<QStringList> &rows)
{
    const auto line = [](const QStringList &cells) {
        QStringList fields;
        fields.reserve(cells.size());
        for (const QString &cell : cells)
            fields.append(csvField(cell));
        return fields.join(QLatin1Char(',')) + lineEnd;
    };
    QString text = line(header);
    for (const QStringList &row : rows)
        text += line(row);
    // The byte order mark lets spreadsheet programs recognise the text as UTF-8.
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

} // namespace cv::ui::panels
