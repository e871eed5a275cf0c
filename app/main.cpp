#include "app/CollectionRun.h"
#include "app/LogRouting.h"
#include "app/RunTimer.h"
#include "collect/SessionSecurity.h"
#include "db/EnergyDb.h"
#include "util/Log.h"

int main() {
    const int status = app::log_routing::route() ? 0 : 1;

    app::RunTimer timer;
    timer.start();
    // The only configuration the tool reads: how to secure its session to the device.
    app::CollectionRun run(app::CollectionRun::defaultEndpoint(), db::EnergyDb::DefaultPath,
                           collect::SessionSecurity::fromDefaultFile());
    if (!run.execute()) {
        app::log_routing::finish();
        return 1;
    }
    timer.stop();

    util::log::info("Finished in ", timer.seconds(), "s");
    app::log_routing::finish();
    run.release();
    return status;
}
