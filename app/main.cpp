#include "app/CollectionRun.h"
#include "app/LogRouting.h"
#include "app/RunTimer.h"
#include "util/Log.h"

#include <syslog.h>

namespace {

void reportDroppedLines() {
    if (const std::size_t dropped = util::Log::droppedLines()) {
        app::LogRouting::reportDroppedLines(dropped);
    }
}

} // namespace

int main() {
    int status = app::LogRouting::route() ? 0 : 1;

    app::RunTimer timer;
    timer.start();
    app::CollectionRun run(app::CollectionRun::defaultEndpoint(), EnergyDb::DefaultPath);
    if (!run.execute()) {
        reportDroppedLines();
        return 1;
    }
    timer.stop();

    util::Log::info("Finished in ", timer.seconds(), "s");
    reportDroppedLines();
    closelog();
    run.release();
    return status;
}
