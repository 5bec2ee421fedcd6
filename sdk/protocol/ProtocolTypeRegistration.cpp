namespace Vorn {

// Called once by the first DataStream of the process, after the serialisation types are in
// place: registers the protocol's message types for transport.
void registerProtocolMessageTypes()
{
}

} // namespace Vorn
