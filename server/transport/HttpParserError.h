#pragma once

#include <QMetaType>
#include <QtGlobal>

namespace Vorn::Server {

// Why the HTTP parser refused a message.
enum HttpParserError : qint32 {
    NoHttpParserError = 0,
    RequestTooBigError = 1,
    InvalidRequestLineError = 2,
    InvalidRequestUriError = 3,
    InvalidMethodError = 4,
    InvalidHttpVersionError = 5,
    BodyTooLargeError = 6,
    InvalidHeaderError = 7
};

// Registers the type as "Vorn::Server::HttpParserError" once per process; returns its id.
int httpParserErrorTypeId();

} // namespace Vorn::Server

Q_DECLARE_METATYPE(Vorn::Server::HttpParserError)
