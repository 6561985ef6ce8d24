/*
 * Takes SIGINT, SIGTERM and SIGRTMIN through a signalfd on a worker thread, and uses an eventfd to
 * wake that worker for shutdown. The constructor opens both descriptors and then starts the
 * worker. stop() writes to the eventfd and joins the worker under a mutex, so repeated or
 * concurrent calls join it only once. The destructor stops the worker before it closes the
 * descriptors, so the worker never polls a closed descriptor.
 */
#include "app/SignalThread.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <system_error>

namespace {

sigset_t takenSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGRTMIN);
    return set;
}

}

void SignalThread::blockSignals()
{
    const sigset_t set = takenSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalThread::SignalThread(Handlers handlers) : handlers(std::move(handlers))
{
    const sigset_t set = takenSignals();
    // The signalfd only receives signals that are blocked, so this set must match the one
    // blockSignals() blocks.
    signalFd = signalfd(-1, &set, SFD_CLOEXEC);
    wakeFd = eventfd(0, EFD_CLOEXEC);
    if (signalFd == -1 || wakeFd == -1) {
        // errno is saved first because close() may change it.
        const int error = errno;
        if (signalFd != -1)
            close(signalFd);
        if (wakeFd != -1)
            close(wakeFd);
        throw std::system_error(error, std::generic_category(), "signal thread");
    }
    // The worker starts only after both descriptors are valid, so run() never polls -1.
    worker = std::thread([this] { run(); });
}

SignalThread::~SignalThread()
{
    stop();
    close(signalFd);
    close(wakeFd);
}

void SignalThread::stop()
{
    std::lock_guard<std::mutex> guard(joinLock);
    // After the first join the thread is no longer joinable, so a second call returns at once.
    if (!worker.joinable())
        return;
    // An eventfd write must be exactly eight bytes; it is retried only when interrupted.
    const std::uint64_t one = 1;
    while (write(wakeFd, &one, sizeof(one)) == -1 && errno == EINTR) {
    }
    worker.join();
}

void SignalThread::run()
{
    for (;;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (poll(fds, 2, -1) == -1) {
            if (errno == EINTR)
                continue;
            std::perror("poll");
            return;
        }
        // The wake-up takes priority: if a signal is also ready, it is left unhandled.
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        signalfd_siginfo info{};
        if (read(signalFd, &info, sizeof(info)) != static_cast<ssize_t>(sizeof(info)))
            continue;
        const int number = static_cast<int>(info.ssi_signo);
        if (number == SIGINT || number == SIGTERM) {
            if (handlers.stop)
                handlers.stop(number);
            // Returning ends the loop, so later signals stay pending and no handler runs again.
            return;
        }
        if (number == SIGRTMIN && handlers.reset)
            handlers.reset();
    }
}
