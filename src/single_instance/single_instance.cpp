/*
 * Flattens a start into one byte string in which even empty arguments keep their place: "/a" with
 * "x" and "" becomes "/a\0x\0\0".
 */
#include "single_instance/single_instance.h"

namespace quorvane::instance {

std::string encode_start(const InstanceStart& start) {
    std::string message = start.working_folder;
    message.push_back('\0');
    for (const std::string& argument : start.arguments) {
        message += argument;
        message.push_back('\0');
    }
    return message;
}

} // namespace quorvane::instance
