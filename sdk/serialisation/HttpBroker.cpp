/*
 * Turns the first response to a request into a sentResponse signal of the private object, which
 * the broker owns.
 */
#include "HttpBroker.h"

#include "HttpBroker_p.h"

namespace Vorn::Server {

HttpBrokerPrivate::HttpBrokerPrivate()
    : QObject(nullptr)
{ }

HttpBroker::HttpBroker()
    : d_ptr(new HttpBrokerPrivate)
{ }

HttpBroker::~HttpBroker()
{
    delete d_ptr;
}

const HttpRequest& HttpBroker::request() const
{
    return d_ptr->request;
}

void HttpBroker::sendResponse(const HttpResponse& response)
{
    if (d_ptr->responded)
        return;
    // Set before the signal, so a slot that calls sendResponse again is ignored.
    d_ptr->responded = true;
    emit d_ptr->sentResponse(response);
}

} // namespace Vorn::Server
