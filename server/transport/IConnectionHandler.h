#pragma once

#include <QObject>

namespace Vorn::Server {

// Lets a listener keep, close and abort its connections without knowing what each one serves.
class IConnectionHandler : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~IConnectionHandler() override;

    // Ends the connection gracefully; finished(this) may be emitted before this returns.
    virtual void close() = 0;
    // Ends the connection at once.
    virtual void abort() = 0;

signals:
    // Emitted exactly once, with the handler itself, when its connection has ended.
    void finished(IConnectionHandler* connectionHandler);
};

} // namespace Vorn::Server
