// Plate results: the parsers of the camera's plate reports and the dispatcher's three branches for
// them (together: 50030; apart: 50031 with the result, 50032 with the pictures).
#pragma once

#include <cstddef>

#include "zev_camsdk.h"

struct cJSON;

namespace zev {

struct EventSink;

// Parses the JSON text of a report into *result (zero-filled first). True when the text is a JSON
// object whose "cmd" is exactly expected_cmd. The outputs may be NULL.
bool plate_parse_result(const unsigned char *body, int length, const char *expected_cmd, LprResult *result,
                        int *full_len, int *plate_len, int *record_id);
// Reads "fullPicLen", "platePicLen", "id" (each 0 when absent) and "capTime" into the outputs given.
// Capture-time numbers the text does not reach keep their value.
void plate_parse_pictures(const cJSON *obj, int *full_len, int *plate_len, int *record_id, CamTime *cap_time);

// The dispatcher's branches; body and length as the report arrived.
int plate_branch_result(EventSink *h, const unsigned char *body, int length);
int plate_branch_info(EventSink *h, const unsigned char *body, int length);
int plate_branch_pictures(EventSink *h, const unsigned char *body, int length);

}  // namespace zev
