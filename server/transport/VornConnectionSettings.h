#pragma once

namespace Vorn::Server {

// What the remote-object handling of each upgraded WebSocket of one listener reads.
struct VornConnectionSettings
{
    // Announced in the server's opening handshake object.
    bool compress = false;
    int compressMinSizeInBytes = 1200;
    int maxRemoteObjectsPerConnection = 256;
    // Deadline for the first endpoint request and for each instantiation.
    int vornHandshakeTimeoutInSecs = 20;
    int maxRemoteSignalSlotConnectionsPerRemoteObject = 64;
};

} // namespace Vorn::Server
