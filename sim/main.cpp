/*
 * Runs the simulated device as a process until a signal or a fault ends it. Signal handling is set
 * up first, then the command line is parsed and the device served. The exit code is 0 after a stop
 * or the help, 1 for a failure, 2 for an invalid argument and 3 when a fault ended the device.
 */
#include "sim/CounterDump.h"
#include "sim/DeviceSimulator.h"
#include "sim/SimulatorCommandLine.h"

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <thread>

namespace {

std::atomic<bool> stopRequested{false};

// Signals are taken by a thread of their own so that they never interrupt the server's poll.
void watchSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Must come before any thread starts: threads inherit the mask, and sigwait needs the signals
    // blocked.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        int signal = 0;
        sigwait(&signals, &signal);
        stopRequested = true;
    }).detach();
}

int serve(const sim::SimulatorCommandLine& line) {
    sim::DeviceSimulator simulator(line.options);
    simulator.listen();
    if (!line.dumpFile.empty()) {
        sim::CounterDump::write(line.dumpFile, simulator.counters());
    }
    std::fprintf(stderr, "device-sim: listening on port %u (%u modules, seed %u)\n",
                 static_cast<unsigned>(simulator.port()), line.options.modules,
                 static_cast<unsigned>(line.options.seed));
    simulator.serveUntil(stopRequested);
    if (simulator.died()) {
        std::fprintf(stderr, "device-sim: exiting as the fault demands\n");
        return 3;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Writing to a connection the client has closed would otherwise kill the process; now the
    // write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    watchSignals();
    try {
        const sim::SimulatorCommandLine line =
            sim::SimulatorCommandLine::parse({argv + 1, argv + argc});
        if (line.helpWanted) {
            std::fputs(sim::SimulatorCommandLine::help().c_str(), stdout);
            return 0;
        }
        return serve(line);
    } catch (const std::invalid_argument& error) {
        // This handler has to precede the one for std::exception, its base class, which would
        // catch the error first.
        std::fprintf(stderr, "device-sim: %s\n%s\n", error.what(),
                     sim::SimulatorCommandLine::usage());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "device-sim: %s\n", error.what());
        return 1;
    }
}
