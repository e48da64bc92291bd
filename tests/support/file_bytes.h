// Host files for the tool tests: the tests' pattern as bytes, whole files read and written, and
// a file's fingerprint.
#ifndef TESTS_SUPPORT_FILE_BYTES_H
#define TESTS_SUPPORT_FILE_BYTES_H

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include "support/pattern.h"

inline QByteArray bytes_of(std::size_t length, unsigned seed)
{
    const Bytes bytes = pattern(length, seed);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

inline QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool write_all(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

inline QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The file's SHA-256 and size, or "absent".
inline QByteArray fingerprint(const QString& path)
{
    if (!QFileInfo::exists(path))
        return "absent";
    const QByteArray bytes = read_all(path);
    return sha256(bytes) + " " + QByteArray::number(bytes.size());
}

#endif
