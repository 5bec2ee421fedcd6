#pragma once

#include "HttpParserError.h"

#include <QString>

namespace Vorn::Server {

// One part of the HTTP grammar that the parser delegates to. A failing element keeps its code
// and text for the parser to report.
class HttpParserElement
{
public:
    HttpParserElement() = default;
    virtual ~HttpParserElement();
    // Forgets what belongs to the message just finished; does nothing unless overridden.
    virtual void reset();

    HttpParserError errorCode() const { return m_errorCode; }
    const QString& errorText() const { return m_errorText; }

protected:
    // Records the failure and returns false, so that a parse step can end with it.
    bool setError(HttpParserError code, const QString& text);

private:
    Q_DISABLE_COPY(HttpParserElement)

    QString m_errorText;
    HttpParserError m_errorCode = NoHttpParserError;
};

} // namespace Vorn::Server
