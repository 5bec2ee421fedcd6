#pragma once

#include "IRegisteredRemoteObject.h"

#include <QString>

// What a test object library registers for one of its classes: the class, its path and host
// names, and a factory that makes an instance with no parent.
template<typename T> class TestRegistration : public Vorn::Server::IRegisteredRemoteObject
{
public:
    explicit TestRegistration(const QString& urlPath,
                              const QString& hostNames = QStringLiteral("*"))
        : m_urlPath(urlPath)
        , m_hostNames(hostNames)
    { }

    const QMetaObject* metaObject() const override { return &T::staticMetaObject; }
    const QString& urlPath() const override { return m_urlPath; }
    const QString& hostNames() const override { return m_hostNames; }
    QObject* createInstance(const QSharedPointer<Vorn::ConnectionInformation>&) const override
    {
        return new T;
    }

private:
    const QString m_urlPath;
    const QString m_hostNames;
};
