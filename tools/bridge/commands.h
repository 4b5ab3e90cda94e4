// Commands from MQTT (PREFIX/CAM/cmd/NAME, a JSON payload): checked completely before anything is
// sent to the camera, then run on the camera's worker, and answered on PREFIX/CAM/result.
#pragma once

#include <atomic>
#include <string>

#include "bridge/config.h"
#include "zev_camsdk.h"

namespace bridge {

struct CommandRequest {
    std::string name;
    std::string id_json;                      // the request's "id" as JSON text, echoed in the answer ("" when absent)
    std::string response_topic, correlation;  // MQTT v5 request/response
    unsigned gpio = 1, value = 0, ms = 0, level = 0, channel = 0;
    bool sync = false;
    CamTime time{};
    ScreenPage page;
    std::string files;  // broadcast: the file list
    std::string bytes;  // rs485: the bytes to write
};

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
