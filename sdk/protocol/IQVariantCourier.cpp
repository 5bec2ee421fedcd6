/*
 * Passes a received value on through deliverToReader(), looking the signal up once but checking
 * for listeners on each call.
 */
#include "IQVariantCourier.h"

#include <QMetaMethod>

namespace Vorn {

void IQVariantCourier::deliver(const QVariant& qVariant)
{
    static const QMetaMethod signal = QMetaMethod::fromSignal(&IQVariantCourier::receivedQVariant);
    deliverToReader(this, m_reader, &IQVariantCourier::receivedQVariant, qVariant,
                    isSignalConnected(signal));
}

} // namespace Vorn
