// The dispatcher: turns the command channel's reports and status changes into host callbacks.
#pragma once

#include <cstddef>

namespace zev {

struct SdkHandle;

// Installed as the command channel's event callback with the SdkHandle as user data; runs on the
// channel's event thread only.
void dispatcher(void *handle, int kind, int cmd_id, int result, const unsigned char *body, int length);

// Clears the picture buffer as far as the previous report wrote into it.
void dispatcher_clear_pictures(SdkHandle *h);
// Copies n picture bytes to the start of the buffer and zeroes what the previous report left beyond
// them: the buffer the callback sees is the same as after a clear and a copy.
void dispatcher_place_pictures(SdkHandle *h, const unsigned char *bytes, size_t n);

}  // namespace zev
