// The configuration check that `vorn-server -t FILE` runs, on the input written to a file: the
// full parse and validation, without the program around it.
//
// The check opens the files that a configuration names (the object library, TLS material, the
// log and pid files for appending), so the target works in a private folder of its own, with the
// TLS material and a stand-in object library that the seed configurations name by relative
// path. An input naming any existing file or folder outside that folder is skipped before the
// check runs: it could name a FIFO, which would block, or a device, whose opening may act. After
// each check the folder must hold exactly what it held before, since validation creates nothing.

#include "FuzzSupport.h"

#include "ServerConfig.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

QTemporaryDir* sandbox = nullptr;
QString sandboxPath;
QStringList sandboxListing;
// The folder the fuzzer was started in, where its corpus and artefact paths lead.
int startFolder = -1;

// The configuration's relative paths lead into the sandbox while the check runs.
class InSandbox
{
public:
    InSandbox()
    {
        if (::chdir(QFile::encodeName(sandboxPath).constData()) != 0)
            Vorn::Fuzz::failCheck(__FILE__, __LINE__, "chdir", "cannot enter the private folder");
    }
    ~InSandbox()
    {
        if (::fchdir(startFolder) != 0)
            Vorn::Fuzz::failCheck(__FILE__, __LINE__, "fchdir",
                                  "cannot return to the start folder");
    }
    InSandbox(const InSandbox&) = delete;
    InSandbox& operator=(const InSandbox&) = delete;
};

QStringList listing()
{
    return QDir(sandboxPath)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                   QDir::Name);
}

bool run(const char* command)
{
    return std::system(command) == 0;
}

// What the seed configurations name, as tests/process/tst_listenerconfig.cpp makes it.
void createMaterial()
{
    const char* const commands[] = {
        ("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 2 -keyout key.pem "
         "-out cert.pem"),
        "openssl x509 -in cert.pem -outform DER -out cert.der",
        "openssl rsa -in key.pem -traditional -outform DER -out key.der",
        "openssl ecparam -name prime256v1 -genkey -noout -out ec.pem",
        "openssl req -x509 -key ec.pem -subj /CN=localhost -days 2 -out ec-cert.pem",
        "openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out dh.pem",
        "cp cert.pem ca.pem",
        "openssl dhparam -in dh.pem -outform DER -out dh.der",
    };
    for (const char* command : commands) {
        const QByteArray quiet = QByteArray(command) + " >/dev/null 2>&1";
        if (!run(quiet.constData())) {
            std::fprintf(stderr, "cannot create the TLS material: %s\n", command);
            std::abort();
        }
    }
    QFile library(QStringLiteral("objects.so"));
    if (!library.open(QIODevice::WriteOnly) || library.write("not really a library") <= 0
        || !library.setPermissions(library.permissions() | QFile::ExeOwner)) {
        std::fprintf(stderr, "cannot create the stand-in object library\n");
        std::abort();
    }
}

bool isInsideSandbox(const QString& path)
{
    // The product hands paths to open() as C strings, which end at the first null character.
    const int nullAt = path.indexOf(QChar(0));
    if (nullAt >= 0)
        return isInsideSandbox(path.left(nullAt));
    if (path.isEmpty())
        return true;
    const QFileInfo info(path);
    // A missing file is only ever opened without O_CREAT, and its folder only tested for access.
    if (!info.exists() && !info.isSymLink())
        return true;
    const QString canonical = info.canonicalFilePath();
    return !canonical.isEmpty()
        && (canonical == sandboxPath || canonical.startsWith(sandboxPath + QLatin1Char('/')));
}

// Every value of the file, in each form a key may take it in, as QSettings reads it.
bool namesOnlySandboxFiles(const QString& filePath)
{
    const QSettings settings(filePath, QSettings::IniFormat);
    const QStringList keys = settings.allKeys();
    for (const QString& key : keys) {
        const QVariant value = settings.value(key);
        QStringList forms;
        if (value.userType() == QMetaType::QStringList) {
            const QStringList entries = value.toStringList();
            forms << entries.join(QLatin1Char(',')) << entries.join(QStringLiteral(", "));
            for (const QString& entry : entries)
                forms << entry << entry.trimmed();
        } else {
            forms << value.toString() << value.toString().trimmed();
        }
        for (const QString& form : qAsConst(forms)) {
            if (!isInsideSandbox(form))
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Vorn::Fuzz::silenceWarnings();
    sandbox = new QTemporaryDir();
    startFolder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!sandbox->isValid() || startFolder < 0) {
        std::fprintf(stderr, "cannot create a private temporary folder\n");
        std::abort();
    }
    sandboxPath = QFileInfo(sandbox->path()).canonicalFilePath();
    {
        InSandbox inSandbox;
        createMaterial();
    }
    sandboxListing = listing();
    std::atexit([] { delete sandbox; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // QSettings keeps every file it has read, and reads one again only when its size or time
    // changes: one name, stamped with a time of its own for each input, keeps that cache from
    // growing (which would set off libFuzzer's leak check on nearly every input) and never
    // stale.
    static qint64 inputCount = 0;
    const QString filePath = sandboxPath + QStringLiteral("/input.conf");
    {
        QFile file(filePath);
        if (!file.open(QIODevice::WriteOnly)
            || file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size)
            || !file.flush() // a later write would stamp the file with the current time
            || !file.setFileTime(QDateTime::fromSecsSinceEpoch(1000000000 + ++inputCount),
                                 QFileDevice::FileModificationTime)) {
            std::fprintf(stderr, "cannot write %s\n", qUtf8Printable(filePath));
            std::abort();
        }
    }

    InSandbox inSandbox;
    if (namesOnlySandboxFiles(filePath)) {
        const Vorn::Server::ServerConfig config = Vorn::Server::parseConfigFile(filePath);
        VORN_FUZZ_CHECK(config.ok == config.error.isEmpty(),
                        "a check that failed gave no reason, or one that passed gave one");
        VORN_FUZZ_CHECK(!Vorn::Server::isValidConfig(config) || !config.listeners.isEmpty(),
                        "a configuration without listeners passed the check");
        if (Vorn::Fuzz::isVerbose())
            std::fprintf(stderr, "%s\n",
                         Vorn::Server::isValidConfig(config)
                             ? "Successfully validated configuration file."
                             : qUtf8Printable(QStringLiteral("File is invalid. ") + config.error));
    } else if (Vorn::Fuzz::isVerbose()) {
        std::fprintf(stderr, "skipped: the input names a file outside the private folder\n");
    }

    QFile::remove(filePath);
    VORN_FUZZ_CHECK(listing() == sandboxListing,
                    "the configuration check created or removed a file");
    return 0;
}
