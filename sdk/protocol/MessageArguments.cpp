#include "MessageArguments.h"

#include "DataStream.h"

#include <QIODevice>

#include <limits>

namespace Vorn {

void writeMessageArguments(DataStream& stream, const QVector<QVariant>& arguments)
{
    if (!stream.status())
        return;
    stream << static_cast<quint64>(arguments.size());
    for (const QVariant& argument : arguments)
        stream << argument;
}

void readMessageArguments(DataStream& stream, QVector<QVariant>& arguments)
{
    arguments.clear();
    quint64 count = 0;
    stream >> count;
    if (!stream.status() || count == 0)
        return;

    if (!stream.device() || count > static_cast<quint64>(stream.bytesAvailable())) {
        // Asking the stream for more than the device holds fails it without reading anything,
        // which is how a count that the data cannot cover must end.
        char unused = 0;
        stream.readData(
            &unused, static_cast<qint64>(qMin<quint64>(count, std::numeric_limits<qint64>::max())));
        return;
    }

    arguments.reserve(static_cast<int>(qMin<quint64>(count, stream.containerReserveLimit())));
    for (quint64 index = 0; index < count; ++index) {
        QVariant argument;
        stream >> argument;
        if (!stream.status()) {
            arguments.clear();
            return;
        }
        arguments.append(argument);
    }
}

} // namespace Vorn
