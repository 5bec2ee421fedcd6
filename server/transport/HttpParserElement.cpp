/*
 * Stores a failed step's code and text in the element, where they stay until the next setError(),
 * since reset() clears nothing here.
 */
#include "HttpParserElement.h"

namespace Vorn::Server {

HttpParserElement::~HttpParserElement() = default;

void HttpParserElement::reset() { }

bool HttpParserElement::setError(HttpParserError code, const QString& text)
{
    m_errorCode = code;
    m_errorText = text;
    return false;
}

} // namespace Vorn::Server
