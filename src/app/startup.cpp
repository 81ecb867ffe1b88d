#include "app/startup.h"

#include "app/supervisor.h"
#include "engine/default_address.h"

namespace quorvane::app {

[[nodiscard]] Result<> run_startup_sequence(StartupWorld& world) {
    const std::string address = world.resolve_server_url();
    auto parsed = url::parse(address);
    const url::Url server = parsed ? std::move(*parsed) : *url::parse(engine::kDefaultServerAddress);

    world.register_engine_mutex();

    shell::Window& window = *TRY(world.create_main_window());
    (void)window.show();
    (void)window.unminimize();

    const auto t0 = world.now();

    {
        // The locality test comes before the probe, as the status line reads.
        const bool local = world.is_local_url(server);
        const bool healthy = world.probe_health(address);
        world.write_engine_status("url=" + address + " local=" + (local ? "true" : "false") +
                                  " healthy=" + (healthy ? "true" : "false") + "\n");
    }

    // Another user's program where a load of the address may go: no engine is started beside it and the
    // window never goes there; the boot page says why.
    std::optional<std::string> refusal;
    if (world.is_local_url(server))
        refusal = world.refuse_local_load(address);

    if (!refusal && world.is_local_url(server) && !world.probe_health(address)) {
        // The boot page must be on screen before anything can keep this thread waiting: the launch
        // settles the master key, which may put a keyring prompt in front of the user.
        world.wait_for_first_paint(window);
        if (world.launch_engine(server)) {
            const auto deadline = world.now() + kHealthWaitDeadline;
            while (world.now() < deadline && !world.exit_requested()) {
                if (world.probe_health(address))
                    break;
                world.sleep(kHealthProbePause);
            }
        }
    }

    const bool healthy = !refusal && world.probe_health(address);
    const bool local = world.is_local_url(server);
    if (!healthy && local && !refusal)
        refusal = world.refuse_local_load(address);
    const bool shows_server = !refusal && (healthy || !local);
    if (refusal) {
        (void)window.eval_in_first_page(boot_connect_script(*refusal));
    } else if (!healthy && local) {
        // The page hears the event only once its script runs, which on a busy machine may be long after
        // anything this sequence could wait for; the window holds the event for the page until then.
        (void)window.eval_in_first_page(kBootFailedScript);
    } else {
        if (local) {
            // The clock decides, not the sum of the sleeps: the shell's sleep may count whole
            // milliseconds only, and it ends early once an exit has been requested.
            while (!world.exit_requested()) {
                const auto elapsed = world.now() - t0;
                if (elapsed >= kBootPageMinimum)
                    break;
                world.sleep(std::chrono::ceil<std::chrono::milliseconds>(kBootPageMinimum - elapsed));
            }
        }
        TRY(window.navigate(server.href()));
    }

    TRY(window.show());
    (void)window.unminimize();
    (void)window.set_focus();
    // A shell that is ending starts nothing more: the update task would bring up TLS in a thread while
    // the process tears its libraries down, and a tray icon would only flash.
    if (world.exit_requested())
        return {};
    if (local)
        world.supervise_engine(server, address);
    TRY(world.build_tray());
    if (shows_server)
        world.confirm_start();
    world.start_update_task();
    return {};
}

} // namespace quorvane::app
