#pragma once

#include "ErrorInfo.h"
#include "IQVariantReader.h"
#include "VornServerSdkExport.h"

#include <QObject>
#include <QVariant>

namespace Vorn {

// Carries whole QVariant values between the two ends of one connection.
class VORN_SDK_EXPORT IQVariantCourier : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void sendQVariant(const QVariant& qVariant) = 0;

    // The reader of every received value, or null; receivedQVariant() is still emitted for
    // whoever else listens. The reader must unset itself before it goes.
    void setReader(IQVariantReader* reader) { m_reader = reader; }

signals:
    void receivedQVariant(const QVariant& qVariant);
    void error(Vorn::ErrorInfo errorInfo);

protected:
    // Hands a received value to the reader, then to the listeners of receivedQVariant().
    void deliver(const QVariant& qVariant);

private:
    IQVariantReader* m_reader = nullptr;
};

} // namespace Vorn
