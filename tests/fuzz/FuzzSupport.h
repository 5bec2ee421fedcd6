#pragma once

// What the fuzz targets and their seed writers share: a check that stops the run where libFuzzer
// sees it, silence for the warnings that hostile input is expected to cause, the posted events
// that a target runs by hand, and the folder a seed writer fills.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace Vorn::Fuzz {

// An owned copy, as every byte array the product reads from a peer or a file is.
inline QByteArray inputBytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), int(size));
}

[[noreturn]] inline void failCheck(const char* file, int line, const char* condition,
                                   const char* message)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n    %s\n", file, line, condition, message);
    std::fflush(stderr);
    std::abort();
}

// Ends the run with a report, so that libFuzzer keeps the input as a crash artefact.
#define VORN_FUZZ_CHECK(condition, message)                                                        \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::Vorn::Fuzz::failCheck(__FILE__, __LINE__, #condition, message);                      \
    } while (false)

// Warnings about malformed input are the product working as meant; printed once per input they
// would only slow the run and bury its report. A fatal message still ends the run with its text.
inline void dropWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtFatalMsg)
        return;
    std::fprintf(stderr, "fatal: %s\n", qUtf8Printable(message));
    std::fflush(stderr);
    std::abort();
}

// What deleteLater and queued calls left behind, including what they in turn leave: a target
// runs no event loop, and an input's objects must be gone before the next one.
inline void runPendingEvents()
{
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// VORN_FUZZ_VERBOSE=1 keeps them, for a look at what one input does.
inline bool isVerbose()
{
    static const bool verbose = qEnvironmentVariableIsSet("VORN_FUZZ_VERBOSE");
    return verbose;
}

inline void silenceWarnings()
{
    if (!isVerbose())
        qInstallMessageHandler(&dropWarnings);
}

// The folder named by a seed writer's single argument, created when missing. Each write() adds
// one input file; exitCode() says whether all of them were written.
class SeedFolder
{
public:
    SeedFolder(int argc, char** argv)
    {
        if (argc != 2) {
            std::fprintf(stderr, "usage: %s <folder>\n", argc > 0 ? argv[0] : "seeds");
            m_ok = false;
            return;
        }
        m_folder = QDir(QString::fromLocal8Bit(argv[1]));
        m_ok = m_folder.mkpath(QStringLiteral("."));
        if (!m_ok)
            std::fprintf(stderr, "cannot create %s\n", argv[1]);
    }

    QString path() const { return m_folder.absolutePath(); }

    void write(const QString& name, const QByteArray& bytes)
    {
        if (!m_ok)
            return;
        QFile file(m_folder.filePath(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", qUtf8Printable(file.fileName()));
            m_ok = false;
        }
    }

    int exitCode() const { return m_ok ? 0 : 1; }

private:
    QDir m_folder;
    bool m_ok = true;
};

} // namespace Vorn::Fuzz
