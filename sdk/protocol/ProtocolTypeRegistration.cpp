#include "CallSlotRequest.h"
#include "CallSlotResponse.h"
#include "ConnectedSignalEmittedEvent.h"
#include "ConnectionRequest.h"
#include "ConnectionResponse.h"
#include "CreateEndpointRequest.h"
#include "CreateEndpointResponse.h"
#include "DisconnectionRequest.h"
#include "DisconnectionResponse.h"
#include "InstantiateQObjectRequest.h"
#include "InstantiateQObjectResponse.h"
#include "InstantiatedQObjectDestroyedEvent.h"
#include "Message.h"
#include "MessengerFinishedRequest.h"
#include "MessengerFinishedResponse.h"

namespace Vorn {

// Called once by the first DataStream of the process, after the serialisation types are in
// place: registers the protocol's message types for transport, in the protocol's table order.
//
// A message travels under its registered C++ type name ("Vorn::CallSlotRequest"), which the
// other end looks up to read it: renaming or moving a message class, or its namespace, breaks
// the protocol with every peer built before the change.
void registerProtocolMessageTypes()
{
    messageTypeId<Message>();
    messageTypeId<MessengerFinishedRequest>();
    messageTypeId<MessengerFinishedResponse>();
    messageTypeId<CallSlotRequest>();
    messageTypeId<CallSlotResponse>();
    messageTypeId<ConnectedSignalEmittedEvent>();
    messageTypeId<ConnectionRequest>();
    messageTypeId<ConnectionResponse>();
    messageTypeId<CreateEndpointRequest>();
    messageTypeId<CreateEndpointResponse>();
    messageTypeId<DisconnectionRequest>();
    messageTypeId<DisconnectionResponse>();
    messageTypeId<InstantiatedQObjectDestroyedEvent>();
    messageTypeId<InstantiateQObjectRequest>();
    messageTypeId<InstantiateQObjectResponse>();
}

} // namespace Vorn
