#pragma once

#include "VornServerSdkExport.h"

#include <QByteArray>

namespace Vorn {

// A signal or slot signature received from a peer, in the coding of Qt's SIGNAL and SLOT macros
// ("2valueChanged(int)", "1setValue(int)"), after it has been checked.
struct VORN_SDK_EXPORT MethodSignature
{
    // The text as received.
    QByteArray signature;
    bool isSignal = false;
    bool isSlot = false;
    // Empty when the text was refused.
    QByteArray normalizedSignature;
    // Why the text was refused; for diagnostics only, never sent to a peer.
    QByteArray errorText;
};

// Checks a coded signature and normalises it so that it can be looked up in a class's tables:
// type aliases are replaced by the names Qt lists parameters under, and pointers and argument
// types that cannot travel are refused.
VORN_SDK_EXPORT MethodSignature parseMethodSignature(const QByteArray& signature);

} // namespace Vorn
