#pragma once

#include <QString>

#include <sys/types.h>

namespace Vorn::Server {

// How the outcome of the start reaches the person or service manager that started the program.
// Until the server has started (its listeners are bound), every fatal message is also written to
// standard error and, in a daemon, through the report pipe to the starting process, which waits
// for it and exits with 0 on success or 1 with the reason. Every fatal exit also removes the pid
// file this process wrote. All functions may be called from any thread.

// Written by the daemon when it has started; anything else in the pipe is a failure's reason.
constexpr char startSucceededMark = '\x01';

// The write end of the pipe to the starting process; -1 for none. Taken over by the report.
void setStartReportDescriptor(int descriptor);
int startReportDescriptor();

// In the starting process: reads the daemon's report until the pipe closes, reaps the child and
// exits with 0 when the daemon has started, else with 1 and the reason on standard error.
[[noreturn]] void exitWithStartReport(int reportReadEnd, pid_t child);

// The server's listeners are bound: tells the starting process, and fatal messages from now on
// go to the configured log only.
void reportStartSucceeded();

// Called by every message handler for a fatal message, before the process ends.
void reportFatalMessage(const QString& message);

// The pid file written by this process, removed by removeOwnPidFile() and by every fatal exit.
void setOwnPidFile(const QString& path);
// Removes the pid file only while it still names this process: another instance may have taken
// the path over since.
void removeOwnPidFile();

} // namespace Vorn::Server
