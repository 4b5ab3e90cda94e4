// Commands from MQTT (PREFIX/CAM/cmd/NAME, a JSON payload): checked completely before anything is
// sent to the camera, then run on the camera's worker, and answered on PREFIX/CAM/result.
#pragma once

#include <atomic>
#include <string>
#include <variant>

#include "bridge/config.h"
#include "zev_camsdk.h"

struct cJSON;

namespace bridge {

// Each command's checked arguments.
struct NoArgs {};
struct GateArgs {
    unsigned gpio = 1, ms = 1000;
};
struct GpioArgs {
    unsigned gpio = 1, value = 0;
};
struct TimeArgs {
    bool sync = false;  // true: the host's clock, read when the command runs
    CamTime time{};
};
struct BacklightArgs {
    unsigned level = 0;
};
struct BroadcastArgs {
    std::string files;  // the file list, joined with ';'
};
struct Rs485Args {
    unsigned channel = 0;
    std::string bytes;  // the bytes to write
};
using CommandArgs =
    std::variant<NoArgs, GateArgs, GpioArgs, TimeArgs, ScreenPage, BacklightArgs, BroadcastArgs, Rs485Args>;

struct CommandEntry;

struct CommandRequest {
    std::string name;
    std::string id_json;                      // the request's "id" as JSON text, echoed in the answer ("" when absent)
    std::string response_topic, correlation;  // MQTT v5 request/response
    const CommandEntry *command = nullptr;    // set once the payload is checked
    CommandArgs args;
};

// One command: its name, the check of its payload (a JSON object) into its arguments, and the run
// of checked arguments, which returns the library's result code.
struct CommandEntry {
    const char *name;
    bool needs_handle;  // false: it goes over the auxiliary channel, without a command connection
    bool (*parse)(const cJSON *o, const CameraConfig &cam, CommandArgs *args, std::string *err);
    int (*run)(void *handle, const CameraConfig &cam, const CommandArgs &args, const std::atomic<bool> *stopping);
};

// The entry of the command name; nullptr for a name that is no command.
const CommandEntry *find_command(const std::string &name);

// Checks a payload for the command name; false with err naming the field at fault.
bool parse_command(const std::string &name, const std::string &payload, const CameraConfig &cam, CommandRequest *out,
                   std::string *err);
// Runs a checked command; returns the library's result code. stopping ends a gate pulse early
// (the output is switched off all the same).
int run_command(void *handle, const CameraConfig &cam, const CommandRequest &req, const std::atomic<bool> *stopping);
// The answer: {"camera","command","code","meaning"[,"error"][,"id"]}.
std::string result_json(const std::string &camera, const CommandRequest &req, int code, const std::string &error);

// Shows a page on the gate screen; "{plate}" in its texts becomes plate.
int show_page(void *handle, const ScreenPage &page, const std::string &plate);
// A gate pulse: output on, wait ms (stopping ends the wait early), output off.
int pulse_gate(void *handle, unsigned gpio, unsigned ms, const std::atomic<bool> *stopping);

}  // namespace bridge
