#pragma once

// Tags that a published class writes in front of a signal or slot declaration to make it
// reachable by peers. The compiler sees nothing; Qt's meta-object compiler records the words as
// the method's tag, which is where the server and the endpoints read them.
//
//     signals:
//         REMOTE_SIGNAL void valueChanged(int value);
//     public slots:
//         REMOTE_SLOT void setValue(int value);
//         REMOTE_SLOT int add(int left, int right);
//         HTTP_GET HTTP_POST void report(QSharedPointer<Vorn::Server::HttpBroker> broker);
//
// An HTTP handler slot takes exactly one QSharedPointer<Vorn::Server::HttpBroker> and is reached
// under the class's path followed by "/" and the slot's name.
//
// Return types are spelt as usual: where the meta-object compiler records a tag word as part of
// a keyword return type (REMOTE_SLOT int), the method is read as it was declared.

#ifndef Q_MOC_RUN
#define REMOTE_SIGNAL
#define REMOTE_SLOT
#define HTTP_GET
#define HTTP_POST
#define HTTP_PUT
#define HTTP_PATCH
#define HTTP_DELETE
#endif
