/*
 * Registers the error type with Qt under its short name and stops the process unless both names
 * resolve to one type id.
 */
#include "ClientTypeRegistration.h"

#include "ErrorInfo.h"

#include <QMetaType>
#include <QtGlobal>

namespace Vorn::Client {

namespace {

int registerErrorInfoTypedef()
{
    const int typeId = errorInfoTypeId();
    const int typedefId = qRegisterMetaType<ErrorInfo>("ErrorInfo");
    if (typeId <= 0 || typedefId != typeId)
        qFatal("Failed to register type against Qt's meta type system.");
    return typedefId;
}

} // namespace

void registerClientTypes()
{
    // Initialising a function-local static runs once, even with several threads calling.
    static const int errorInfoTypedefId = registerErrorInfoTypedef();
    Q_UNUSED(errorInfoTypedefId)
}

} // namespace Vorn::Client
