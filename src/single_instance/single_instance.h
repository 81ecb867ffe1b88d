#pragma once

// One instance per user. The first start claims the place and keeps what it claimed for as long as it
// runs; a later start hands its start over to it and ends. Each system has its backend: the session bus
// through GApplication (gio_instance.h), a lock file and a Unix socket where there is no session bus
// (lock_file_instance.h), a named mutex and pipe on Windows (windows_instance.h). Each backend header
// defines ClaimedInstance, what its first start holds.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::instance {

// What a start of the shell hands to the instance that already runs.
struct InstanceStart {
    std::vector<std::string> arguments;
    std::string working_folder;
};

// Called for every later start that reaches the running instance.
using OnSecondStart = std::function<void(InstanceStart start)>;

// The message a later start sends: its working folder, then each argument, each ended by a NUL.
std::string encode_start(const InstanceStart& start);

struct ClaimedInstance;

struct InstanceClaim {
    // Set for the first start; empty when this start handed over to the running one (or could not
    // claim at all) and should end with `exit_code`.
    std::unique_ptr<ClaimedInstance> first;
    int exit_code = 0;
};

} // namespace quorvane::instance
