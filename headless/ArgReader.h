#pragma once

#include "headless/ToolCatalogue.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace cv::headless {

// The catalogue rows that state the bounds of an object of arguments: a tool's (its own
// keys, then its groups') or one option group's. It points into the record it was made
// from, which must outlive it; the catalogue's own records live until the process exits.
class ArgRows
{
public:
    ArgRows() = default;
    explicit ArgRows(const ToolSpec &tool) : m_tool(&tool) {}
    explicit ArgRows(const OptionGroup &group) : m_group(&group) {}
    // The rows of the catalogue's tool or group of that name; none for an unknown name.
    static ArgRows ofTool(const QString &name);
    static ArgRows ofGroup(const QString &name);

    // Null when the rows hold no such key.
    const ToolParam *find(const char *key) const;

private:
    const ToolSpec *m_tool = nullptr;
    const OptionGroup *m_group = nullptr;
};

// Reads the typed arguments of one tool call and words every type and range error the
// same way: "\"key\" of <where> must be ...". Made on the stack by a handler for one
// object of arguments, which must outlive it. Numbers are held to the bounds of their rows,
// so that a handler and the published schema cannot disagree about a range.
//
// Each read leaves the caller's variable as it was when the key is absent or its value
// is wrong (JSON null is never right). Only the first error counts: later reads still
// store right values, but every read returns false once an error is recorded, so a
// handler may read all its keys and then answer `error()`.
class ArgReader
{
public:
    ArgReader(const QJsonObject &args, const QString &where, ArgRows rows = {});

    bool readBool(const char *key, bool *value);
    // Stores the index of the first choice equal to the string, ignoring letter case.
    bool readChoice(const char *key, int *index, const QStringList &choices);
    // The same over the key's row: its choices, compared as the row says, and its own
    // refusal where it has one.
    bool readChoice(const char *key, int *index);
    // Reads a key whose row is read as its JSON type (ArgReading::Typed) as the row
    // describes it, keeping only whether it is right: the check before a call runs, in the
    // words the handler's own read would use. A key read as text or by its tool's own reader
    // is held to the JSON types its row declares (readDeclaredType), its values the reader's.
    bool readAsRow(const char *key);
    // A value of one of the JSON types the key's row declares ("array|string"): otherwise
    // "must be a list or a string." in the words of the typed reads ("a whole number" for
    // "integer", which takes any number here). A value of the wrong type, null included,
    // never reads as the key's default.
    bool readDeclaredType(const char *key, const ToolParam &row);
    // A whole number within the bounds of the key's row (those of its choices, or an int's
    // own limits where the row states none) and, when the row lists numbers as its choices,
    // one of them (its refusal otherwise). The JSON number is checked as a double before it
    // is converted, so 1e30, an infinite number or -2147483648 get the range message, never
    // an overflow.
    bool readInt(const char *key, int *value);
    // A finite number within the bounds of the key's row; `ceiling` is a further maximum
    // that depends on the item (the Nyquist frequency of a file) and is named in the
    // message as the row's own would be. A key without a row is refused: a number is
    // never read unbounded by mistake.
    bool readNumber(const char *key, double *value);
    bool readNumber(const char *key, double *value, double ceiling);
    bool readString(const char *key, QString *value);
    // A colour as "#rrggbb" (hexadecimal digits in either case), or "" for none.
    bool readColor(const char *key, QString *value);
    // "tail": "cut", "extend" or "mix" as the tail mode 0, 1 or 2 of an effect request.
    bool readTailMode(int *mode);
    // A key that must be present and not null: "<where> needs \"key\"." otherwise. The
    // value itself is read afterwards by a typed reader.
    bool require(const char *key);

    // Records a handler's own message under the first-error rule; returns false.
    bool fail(const QString &message);

    bool has(const char *key) const;
    bool ok() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }
    const QString &where() const { return m_where; }

private:
    // The value of a key that is present; false (value untouched) when it is absent.
    bool fetch(const char *key, QJsonValue *value) const;
    QString keyMessage(const char *key, const QString &rule) const;
    // The row of a key, or null after recording that the key has none.
    const ToolParam *rowOf(const char *key);
    bool readBounded(const char *key, double *value, std::optional<double> ceiling);

    const QJsonObject *m_args;
    QString m_where;
    ArgRows m_rows;
    QString m_error;
};

// A row's own words with the place put in for "%1" (outside text is never taken for a
// placeholder).
QString placedText(const QString &words, const QString &place);

// A value that may be one item or a list, as a list: an array unchanged, null or
// undefined as an empty list, any other value as a list of that one value.
QJsonArray asArray(const QJsonValue &value);

} // namespace cv::headless
