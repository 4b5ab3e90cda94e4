// The dispatcher: turns the command channel's reports and status changes into host callbacks.
#pragma once

#include <cstddef>

#include "events/sink.h"

namespace zev {

// Installed as the command channel's event callback with an EventSink as user data; runs on the
// channel's event thread only. Returns a ReportFate (kReportIgnored for a status change). An
// exception a host callback throws ends at this edge, with an ERROR line.
int dispatcher(void *sink, int kind, int cmd_id, int result, const unsigned char *body, int length);

// Clears the picture buffer as far as the previous report wrote into it.
void dispatcher_clear_pictures(EventSink *s);
// Copies n picture bytes to the start of the buffer and zeroes what the previous report left beyond
// them: the buffer the callback sees is the same as after a clear and a copy.
void dispatcher_place_pictures(EventSink *s, const unsigned char *bytes, size_t n);

}  // namespace zev
