/*
 * Keeps the shared state behind HttpResponse and gives internal code direct access to it; the
 * non-const get() detaches from other copies first, the const one does not.
 */
#pragma once

#include "HttpResponse.h"

#include <QSharedData>

namespace Vorn::Server {

class HttpResponsePrivate : public QSharedData
{
public:
    static HttpResponsePrivate* get(HttpResponse& response) { return response.d.data(); }
    static const HttpResponsePrivate* get(const HttpResponse& response)
    {
        return response.d.constData();
    }

    int majorHttpVersion = 1;
    int minorHttpVersion = 1;
    int statusCode = 0;
    QByteArray description;
    QVector<QByteArray> headerNames;
    QVector<QByteArray> headerValues;
    QByteArray body;
};

} // namespace Vorn::Server
