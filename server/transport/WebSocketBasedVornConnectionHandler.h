#pragma once

#include "ErrorInfo.h"
#include "IConnectionHandler.h"
#include "RemoteObjectRepository.h"
#include "VornConnectionHandler.h"
#include "VornConnectionSettings.h"

#include <QPointer>

namespace Vorn {
class WebSocketBasedQVariantCourier;
}

namespace Vorn::Server {

class WebSocketConnection;

// Serves the remote-object protocol in the server's role on one upgraded WebSocket. Any failure
// ends the whole connection: it is logged, handed to the error handler and, for a protocol
// failure while the WebSocket is still up, the WebSocket is closed with code 1000.
class WebSocketBasedVornConnectionHandler : public IConnectionHandler,
                                            private VornConnectionHandler::Owner
{
    Q_OBJECT

public:
    // Takes ownership of the connection, whose TCP socket must be connected.
    WebSocketBasedVornConnectionHandler(const Vorn::Server::RemoteObjectRepository& repository,
                                        Vorn::Server::WebSocketConnection* connection,
                                        const Vorn::Server::VornConnectionSettings& settings);
    ~WebSocketBasedVornConnectionHandler() override;

    void close() override;
    void abort() override;

private:
    void sessionFailed(Vorn::ErrorInfo errorInfo) override { onSessionError(errorInfo); }
    void sessionFinished() override { onSessionFinished(); }
    void onSessionError(Vorn::ErrorInfo errorInfo);
    void onSessionFinished();

    void closeWebSocketUnlessGone();
    bool endIfWebSocketIsGone();

    WebSocketConnection* m_connection = nullptr;
    QPointer<Vorn::WebSocketBasedQVariantCourier> m_courier;
    VornConnectionHandler* m_protocolHandler = nullptr;
    bool m_finished = false;
};

} // namespace Vorn::Server
