#include "app/CollectionRun.h"
#include "app/LogRouting.h"
#include "app/RunTimer.h"
#include "util/Log.h"

#include <syslog.h>

int main() {
    int status = app::LogRouting::route() ? 0 : 1;

    app::RunTimer timer;
    timer.start();
    app::CollectionRun run(app::CollectionRun::defaultEndpoint(), EnergyDb::DefaultPath);
    if (!run.execute()) {
        return 1;
    }
    timer.stop();

    util::Log::info("Finished in ", timer.seconds(), "s");
    closelog();
    run.release();
    return status;
}
