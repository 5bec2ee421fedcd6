#pragma once

#include "HttpRequest.h"

#include <QSharedData>

namespace Vorn::Server {

// The server's request parser fills these fields directly, the version included, which no
// exported operation changes.
class HttpRequestPrivate : public QSharedData
{
public:
    static HttpRequestPrivate* get(HttpRequest& request) { return request.d.data(); }
    static const HttpRequestPrivate* get(const HttpRequest& request)
    {
        return request.d.constData();
    }

    QByteArray method;
    QUrl url;
    int majorHttpVersion = 0;
    int minorHttpVersion = 0;
    QVector<QByteArray> headerNames;
    QVector<QByteArray> headerValues;
    QByteArray body;
};

} // namespace Vorn::Server
