#include "ui/kit/MemoryResource.h"

#include <QResource>
#include <QtEndian>

#include <algorithm>
#include <deque>

namespace cv::ui {

namespace {

// The resource format's name hash, which its lookup compares before the names: children
// are found by a binary search over it.
quint32 resourceNameHash(QStringView name)
{
    quint32 h = 0;
    for (const QChar c : name) {
        h = (h << 4) + c.unicode();
        h ^= (h & 0xf0000000u) >> 23;
        h &= 0x0fffffffu;
    }
    return h;
}

void put16(QByteArray &out, quint16 value)
{
    const quint16 big = qToBigEndian(value);
    out.append(reinterpret_cast<const char *>(&big), 2);
}

void put32(QByteArray &out, quint32 value)
{
    const quint32 big = qToBigEndian(value);
    out.append(reinterpret_cast<const char *>(&big), 4);
}

// Version 1 of Qt's compiled resource format: a header, then one directory node (the root)
// with a file node per file, the names and the uncompressed data.
QByteArray compiledResource(QList<QPair<QString, QByteArray>> files)
{
    std::stable_sort(files.begin(), files.end(), [](const auto &a, const auto &b) {
        return resourceNameHash(a.first) < resourceNameHash(b.first);
    });
    constexpr int headerSize = 20;
    constexpr int nodeSize = 14;
    constexpr quint16 directoryFlag = 0x02;
    constexpr quint16 languageC = 1; // QLocale::C with any territory: the file for every locale

    QByteArray names;
    QByteArray data;
    QByteArray tree;
    put32(tree, 0);
    put16(tree, directoryFlag);
    put32(tree, quint32(files.size()));
    put32(tree, 1); // the first child's node number
    for (const auto &[name, bytes] : std::as_const(files)) {
        put32(tree, quint32(names.size()));
        put16(tree, 0);
        put16(tree, 0);
        put16(tree, languageC);
        put32(tree, quint32(data.size()));
        put16(names, quint16(name.size()));
        put32(names, resourceNameHash(name));
        for (const QChar c : name)
            put16(names, c.unicode());
        put32(data, quint32(bytes.size()));
        data.append(bytes);
    }
    Q_ASSERT(tree.size() == nodeSize * (files.size() + 1));

    QByteArray out("qres");
    put32(out, 1);
    put32(out, quint32(headerSize));
    put32(out, quint32(headerSize + tree.size() + names.size()));
    put32(out, quint32(headerSize + tree.size()));
    return out + tree + names + data;
}

} // namespace

bool registerMemoryResource(const QString &root, const QList<QPair<QString, QByteArray>> &files)
{
    // Qt reads a registered resource in place for as long as it stays registered.
    static std::deque<QByteArray> kept;
    QByteArray compiled = compiledResource(files);
    if (!QResource::registerResource(reinterpret_cast<const uchar *>(compiled.constData()), root))
        return false;
    kept.push_back(std::move(compiled));
    return true;
}

} // namespace cv::ui
