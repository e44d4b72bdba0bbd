// ombrix-logger-sim: plays the solar data logger on a pseudo-terminal.
// See --help (sim::HelpText) for the options and the output line format.

#include "LoggerSim.h"
#include "pty/PtyPair.h"
#include "SimProtocol.h"

#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <exception>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

extern "C" void OnTerminatingSignal(int signo)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

bool InstallSignalHandlers()
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction sa {};
    sa.sa_handler = OnTerminatingSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int signo : {SIGINT, SIGTERM, SIGHUP})
        if (::sigaction(signo, &sa, nullptr) != 0)
            return false;
    // A reader of our output that went away must not kill us before the
    // symlink is removed.
    std::signal(SIGPIPE, SIG_IGN);
    // Standard input is read for commands. Started in the background of an
    // interactive shell, reading the terminal would stop us (SIGTTIN);
    // ignored, the read fails instead and we stop reading.
    std::signal(SIGTTIN, SIG_IGN);
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    QString error;
    const std::optional<sim::Options> options = sim::ParseOptions(args, error);
    if (!options) {
        std::fprintf(stderr, "ombrix-logger-sim: %s\nTry 'ombrix-logger-sim --help'.\n", qPrintable(error));
        return 2;
    }
    if (options->help) {
        std::fputs(qPrintable(sim::HelpText()), stdout);
        return 0;
    }

    // The bench learns of bytes arriving at the reader through SIGIO, read
    // from a signalfd; block it before Qt may start any thread.
    sigset_t sigio;
    sigemptyset(&sigio);
    sigaddset(&sigio, SIGIO);
    ::pthread_sigmask(SIG_BLOCK, &sigio, nullptr);

    QCoreApplication app(argc, argv);

    if (!InstallSignalHandlers()) {
        std::fprintf(stderr, "ombrix-logger-sim: cannot install signal handlers: %s\n", std::strerror(errno));
        return 1;
    }

    // The logger's end of the line: a pty whose slave the PC side opens. A
    // descriptor of the slave stays open here, so that the master never sees
    // EIO when the other side closes the port, and so that the bytes still
    // waiting in the slave's input queue can be counted.
    PtyPair::TOptions ptyOptions;
    ptyOptions.KeepSlaveOpen = true;
    ptyOptions.LoggerLine = true;
    ptyOptions.LineRate = options->ptyRate;
    PtyPair pty(ptyOptions);
    if (!pty.IsOpen() || !pty.MakeLink(options->link)) {
        std::fprintf(stderr, "ombrix-logger-sim: %s\n", qPrintable(pty.Error()));
        return 1;
    }

    int status = 0;
    try {
        LoggerSim sim(*options, pty);
        sim.Start(signalPipe[0]);
        LoggerSim::Print(QStringLiteral("ready %1 -> %2").arg(options->link, pty.SlavePath()));
        status = app.exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ombrix-logger-sim: %s\n", e.what());
        status = 1;
    }
    pty.RemoveLink();
    return status;
}
