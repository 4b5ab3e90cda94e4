// The JSON escaping of host texts: every control character, as JSON requires.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>

#include "support/json.h"

namespace {

// Every byte JSON does not let stand in a string (0x01 to 0x1F; 0x00 ends the text) comes out
// escaped, in its short form where JSON has one, and reads back as itself; DEL (0x7F), which JSON
// lets stand, is left as it is.
TEST(JsonEscape, EveryControlCharacter) {
    for (int c = 1; c <= 0x7F; ++c) {
        if (c >= 0x20 && c != 0x7F) continue;
        SCOPED_TRACE("byte " + std::to_string(c));
        const std::string text = std::string("a") + static_cast<char>(c) + "b";
        std::string want;
        switch (c) {
            case '\b': want = "\\b"; break;
            case '\f': want = "\\f"; break;
            case '\n': want = "\\n"; break;
            case '\r': want = "\\r"; break;
            case '\t': want = "\\t"; break;
            case 0x7F: want = "\x7F"; break;
            default: {
                char u[8];
                snprintf(u, sizeof u, "\\u%04x", c);
                want = u;
            }
        }
        char out[16];
        ASSERT_EQ(zev::json_escape(text.c_str(), out, sizeof out), static_cast<int>(want.size() + 2));
        EXPECT_EQ(std::string(out), "a" + want + "b");
        EXPECT_EQ(zev::json_escaped_len(text.c_str()), want.size() + 2);
        cJSON *back = cJSON_Parse(("\"" + std::string(out) + "\"").c_str());
        ASSERT_TRUE(cJSON_IsString(back));
        EXPECT_EQ(std::string(back->valuestring), text);
        cJSON_Delete(back);
    }
    // A NUL ends the text.
    char out[8];
    EXPECT_EQ(zev::json_escape(std::string("a\0b", 3).c_str(), out, sizeof out), 1);
    EXPECT_STREQ(out, "a");
}

}  // namespace
