// The camera's inputs: GPIO input changes (50024) and data received on its RS485 ports (50021),
// their parsers and the dispatcher's branches for them.
#pragma once

#include <cstddef>

struct cJSON;

namespace zev {

struct EventSink;

constexpr int kGpioSlots = 16;

// GPIO report: *count from "gpioCnt", slots[n - 1] the value of input n (1 to 16), other numbers
// ignored. True when the text is JSON (with or without "allInValue").
bool io_parse_gpio(const unsigned char *body, int length, int *count, int slots[kGpioSlots]);
// RS485 report: *channel 0 for "RS485-1", 1 for "RS485-2"; "data" decoded into buffer (at most
// capacity bytes) when "dataType" is "hex2string", the count in *data_len. False when it is not JSON,
// names another channel, has no positive "dataLen", or memory runs out.
bool io_parse_rs485(const unsigned char *body, int length, int *channel, unsigned char *buffer, size_t capacity,
                    int *data_len);

int io_branch_gpio(EventSink *h, const unsigned char *body, int length);
int io_branch_rs485(EventSink *h, const unsigned char *body, int length);

}  // namespace zev
