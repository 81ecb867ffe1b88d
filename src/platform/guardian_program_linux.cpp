// quorvane-guardian: stands between the shell and the engine, so that everything the engine starts
// ends with the shell however the shell ends (see spawn_guarded), and keeps the engine's capture files
// capped. Its command line is spawn_guarded's alone.

#include "platform/guardian.h"

int main(int argc, char** argv) {
    return quorvane::platform::guardian_main(argc, argv);
}
