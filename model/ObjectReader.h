#pragma once

#include "core/Types.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>

#include <utility>

namespace cv::model {

// Reads one JSON object of a model file leniently: every key is fetched through it,
// a present value of the wrong type keeps the field's default with a warning, and
// when the reader ends every key never fetched is reported as unknown. Numbers that
// go into integer fields saturate: a value beyond the field's range is clamped with
// a warning, never converted undefined. Warnings go to `warnings` (may be null).
class ObjectReader
{
public:
    ObjectReader(QJsonObject object, QString description, QStringList *warnings);
    // Reports the unknown keys unless finish() already did.
    ~ObjectReader();

    ObjectReader(const ObjectReader &) = delete;
    ObjectReader &operator=(const ObjectReader &) = delete;

    // The key's value (undefined when missing); marks the key as read.
    QJsonValue value(const QString &key);
    void wrongType(const QString &key);
    void outOfRange(const QString &key);
    // Appends the unknown-key warnings, in the object's key order; once.
    void finish();

    const QString &description() const { return m_description; }
    QStringList *warnings() const { return m_warnings; }
    void warn(const QString &message);

    // Each leaves the field as it is when the key is missing or of the wrong type.
    void readBool(const QString &key, bool *out);
    void readText(const QString &key, QString *out);
    void readNumber(const QString &key, double *out);
    void readInt(const QString &key, int *out);
    // Frame positions, lengths, sizes and times: limited to +-2^53, which a double
    // holds exactly and which keeps sums of positions and lengths far from overflow.
    void readFrames(const QString &key, core::Frames *out);
    // Missing: an empty object; another type: the wrong-type warning and empty.
    QJsonObject readObject(const QString &key);
    QJsonArray readArray(const QString &key);

private:
    // A whole number within lo..hi: rounded, clamped with the out-of-range warning;
    // false (with the wrong-type warning) when the key holds no number.
    bool readRounded(const QString &key, qint64 lo, qint64 hi, qint64 *out);

    QJsonObject m_object;
    QString m_description;
    QStringList *m_warnings;
    QSet<QString> m_read;
    bool m_finished = false;
};

// One word of an enumeration as stored in a file and its value in memory.
using EnumWord = std::pair<const char *, int>;

// Sets `out` to the value of the word stored under the key; any other present value
// keeps it with the unknown-value warning. False when nothing was set.
template <size_t N>
bool readEnum(ObjectReader &reader, const QString &key, const EnumWord (&table)[N], int *out);
bool readEnum(ObjectReader &reader, const QString &key, const EnumWord *table, int count, int *out);

template <size_t N>
bool readEnum(ObjectReader &reader, const QString &key, const EnumWord (&table)[N], int *out)
{
    return readEnum(reader, key, table, int(N), out);
}

// The word of a value, or the table's first word (the writer's fallback) when the
// value is in no row.
QString enumWord(const EnumWord *table, int count, int value);

// An id: a number not below 0, rounded; a negative number counts as the wrong type.
bool readId(ObjectReader &reader, const QString &key, core::Id *out);

// How a number read from a file fits an integer field.
enum class NumberFit {
    Fits,      // rounded, within range
    Clamped,   // beyond the range, clamped to its nearer end
    NotNumber, // NaN: the field keeps its default
};

// Rounded to the nearest integer (halves away from zero) and clamped to lo .. hi;
// lo and hi must be exact in a double (|x| <= 2^53 or the 32-bit limits).
NumberFit roundedInRange(double value, qint64 lo, qint64 hi, qint64 *out);
// Rounded and clamped to 0 .. 2^64 - 1.
NumberFit roundedId(double value, core::Id *out);

} // namespace cv::model
