/*
 * Routes Qt's messages to syslog and standard error, and ends the helper. logToSyslog opens the
 * log before it installs the handler, so that the first message already carries the helper's name
 * and pid; exit flushes what is pending and closes the log.
 */
#include "handoff/roles/HelperProcess.h"

#include "handoff/core/restart/RestartPlaybackDiagnostics.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <syslog.h>
#include <unistd.h>

namespace tessaly::HelperProcess {

namespace {

void writeToSyslog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    int priority = LOG_INFO;
    switch (type) {
    case QtDebugMsg: priority = LOG_DEBUG; break;
    case QtInfoMsg: priority = LOG_INFO; break;
    case QtWarningMsg: priority = LOG_WARNING; break;
    case QtCriticalMsg: priority = LOG_ERR; break;
    case QtFatalMsg: priority = LOG_CRIT; break;
    }
    const QByteArray text = message.toUtf8();
    const char* category = context.category != nullptr ? context.category : "default";
    ::syslog(priority, "%s: %s", category, text.constData());
    // As any Qt program prints it ($QT_MESSAGE_PATTERN honoured).
    std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toUtf8().constData());
}

}  // namespace

void logToSyslog() {
    ::openlog("tessaly-handoff", LOG_PID, LOG_USER);
    qInstallMessageHandler(writeToSyslog);
}

void exit(int status) {
    RestartPlaybackDiagnostics::flush();
    // _exit skips the flushing of stdio buffers that a normal exit does, so the output streams are
    // flushed here first.
    std::fflush(nullptr);
    ::closelog();
    ::_exit(status);
}

}  // namespace tessaly::HelperProcess
