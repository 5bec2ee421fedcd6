#pragma once

#include "VornServerSdkExport.h"

#include <QByteArray>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QUrl>
#include <QVector>

namespace Vorn::Server {

class HttpRequestPrivate;

// Values other than these stand for a null method text. PATCH has no value: it is set as text.
enum class HttpRequestMethod : int {
    Get = 0,
    Head = 1,
    Post = 2,
    Put = 3,
    Delete = 4,
    Connect = 5,
    Options = 6,
    Trace = 7
};

// Header names are kept in lower case and looked up case-insensitively; a repeated name stays a
// separate entry.
class VORN_SDK_EXPORT HttpRequest
{
public:
    HttpRequest();
    HttpRequest(HttpRequestMethod method, const QUrl& url, const QByteArray& body = QByteArray(),
                int majorHttpVersion = 1, int minorHttpVersion = 1);
    HttpRequest(const QByteArray& method, const QUrl& url, const QByteArray& body = QByteArray(),
                int majorHttpVersion = 1, int minorHttpVersion = 1);
    HttpRequest(const HttpRequest& other);
    HttpRequest& operator=(const HttpRequest& other);
    ~HttpRequest();

    void setMethod(const QByteArray& method);
    void setMethod(HttpRequestMethod method);
    const QByteArray& method() const;

    void setUrl(const QUrl& url);
    const QUrl& url() const;

    void setBody(const QByteArray& body);
    const QByteArray& body() const;

    int majorHttpVersion() const;
    int minorHttpVersion() const;

    void addHeader(const QByteArray& name, const QByteArray& value);
    QByteArray header(const QByteArray& name) const;
    QVector<QByteArray> headers(const QByteArray& name) const;
    int headerCount(const QByteArray& name) const;
    int headersCount() const;

    void clear();

    bool operator==(const HttpRequest& other) const;
    bool operator!=(const HttpRequest& other) const { return !(*this == other); }

private:
    friend class HttpRequestPrivate;
    QSharedDataPointer<HttpRequestPrivate> d;
};

} // namespace Vorn::Server

Q_DECLARE_METATYPE(Vorn::Server::HttpRequest)
