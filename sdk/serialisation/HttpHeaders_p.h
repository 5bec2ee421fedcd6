/*
 * Stores and looks up headers in two parallel vectors, lower-casing the name each time so that
 * matching ignores case.
 */
#pragma once

#include <QByteArray>
#include <QVector>

namespace Vorn::Server::HttpHeaders {

// Shared by requests and responses: names are stored lower-cased, values at the same index.

inline void add(QVector<QByteArray>& names, QVector<QByteArray>& values, const QByteArray& name,
                const QByteArray& value)
{
    // Both vectors must grow together, as the lookups use an index from one in the other. An
    // existing name is not replaced.
    names.append(name.toLower());
    values.append(value);
}

// The value added first wins; a missing name gives a null array.
inline QByteArray first(const QVector<QByteArray>& names, const QVector<QByteArray>& values,
                        const QByteArray& name)
{
    const int index = names.indexOf(name.toLower());
    return index < 0 ? QByteArray() : values.at(index);
}

// Values come back in the order they were added.
inline QVector<QByteArray> all(const QVector<QByteArray>& names, const QVector<QByteArray>& values,
                               const QByteArray& name)
{
    const QByteArray lowerName = name.toLower();
    QVector<QByteArray> found;
    for (int i = 0; i < names.size(); ++i) {
        if (names.at(i) == lowerName)
            found.append(values.at(i));
    }
    return found;
}

inline int count(const QVector<QByteArray>& names, const QByteArray& name)
{
    return names.count(name.toLower());
}

} // namespace Vorn::Server::HttpHeaders
