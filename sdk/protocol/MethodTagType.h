#pragma once

#include "VornServerSdkExport.h"

#include <QtGlobal>

namespace Vorn {

class MetaMethodInfo;

// What the tag of one signal or slot says about it.
enum MethodTagType : qint32 {
    RemoteSignal = 0,
    RemoteSlot = 1,
    HttpHandler = 2,
    InvalidTags = 3, // known tags that contradict each other or repeat
    OtherTag = 4 // no known tag at all
};

// Reads the tag words of a method; words that are no known tag are ignored.
VORN_SDK_EXPORT MethodTagType readMethodTag(const MetaMethodInfo& method);

} // namespace Vorn
