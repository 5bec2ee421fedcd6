#pragma once

#include "ErrorInfo.h"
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

signals:
    void receivedQVariant(const QVariant& qVariant);
    void error(Vorn::ErrorInfo errorInfo);
};

} // namespace Vorn
