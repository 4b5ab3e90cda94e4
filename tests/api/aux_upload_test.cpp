// ZEV_CAMSDK_UploadAudioFile against the emulated camera's audio directory.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <system_error>

#include "common/aux_fixture.h"
#include "zev_camsdk.h"

namespace {

using camsim::AuxFault;

class AuxUploadTest : public auxtest::AuxTest {
  protected:
    static std::string description(const std::string &name, size_t size) {
        return "{\n\"cmd\":\"uploadAudioFile\",\n\"filename\":\"" + name + "\",\n\"size\":" + std::to_string(size) +
               "\n}";
    }
};

// Runs a test body inside the test's temporary directory, so that paths without "/" name files.
class InTempDir {
  public:
    InTempDir() {
        std::error_code ec;
        old_ = std::filesystem::current_path(ec);
        std::filesystem::current_path(camtest::temp_dir(), ec);
        ok_ = !ec;
    }
    ~InTempDir() {
        std::error_code ec;
        if (!old_.empty()) std::filesystem::current_path(old_, ec);
        if (ec) ADD_FAILURE() << "cannot return to " << old_;
    }
    bool ok() const { return ok_; }

  private:
    std::filesystem::path old_;
    bool ok_ = false;
};

// Whether this system's file names can hold name: Windows' cannot hold control characters and
// <>:"|?* (the library's refusal of such names is then checked on POSIX only).
bool system_can_name(const std::string &name) {
#ifdef _WIN32
    for (unsigned char c : name)
        if (c < 0x20 || std::strchr("<>:\"|?*", c) != nullptr) return false;
#endif
    (void)name;
    return true;
}

TEST_F(AuxUploadTest, BodyIsDescriptionNulAndFile) {
    const std::string bytes("RIFF\0\x01\xff\x80wave", 12);
    std::string path = camtest::write_temp_file("door1.wav", bytes);
    ASSERT_EQ(ZEV_CAMSDK_UploadAudioFile(ip(), path.c_str()), ZEV_OK);
    expect_one_request(0x53da, description("door1.wav", 12) + std::string(1, '\0') + bytes);
    auto dir = cam_.audio_dir();
    ASSERT_EQ(dir.size(), 1u);
    EXPECT_EQ(dir[0].name, "door1.wav");
    EXPECT_EQ(dir[0].size, 12u);
    expect_all_closed();
}

TEST_F(AuxUploadTest, EmptyFileSendsDescriptionAndNulOnly) {
    std::string path = camtest::write_temp_file("gate.g711a", "");
    ASSERT_EQ(ZEV_CAMSDK_UploadAudioFile(ip(), path.c_str()), ZEV_OK);
    expect_one_request(0x53da, description("gate.g711a", 0) + std::string(1, '\0'));
}

TEST_F(AuxUploadTest, LargeFileTravelsWholeInOneRequest) {
    std::string bytes(3 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
    std::string path = camtest::write_temp_file("music.wav", bytes);
    ASSERT_EQ(ZEV_CAMSDK_UploadAudioFile(ip(), path.c_str()), ZEV_OK);
    expect_one_request(0x53da, description("music.wav", bytes.size()) + std::string(1, '\0') + bytes);
}

TEST_F(AuxUploadTest, NameRules) {
    InTempDir in_tmp;
    ASSERT_TRUE(in_tmp.ok());
    ASSERT_TRUE(std::filesystem::create_directory("old.sounds"));
    ASSERT_TRUE(std::filesystem::create_directory("box.wav"));
    // On Windows the backslash ends a folder's name: sub\door2.wav is door2.wav in sub.
    ASSERT_TRUE(std::filesystem::create_directory("sub"));
    const std::string dir = camtest::temp_dir();
    const std::string name75 = std::string(71, 'n') + ".wav";  // the description takes 127 characters
    const std::string name76 = std::string(72, 'n') + ".wav";  // 128: it would not fit
    const struct {
        std::string file;  // created in the temporary directory ("" when it exists already)
        std::string path;  // passed to the library
        int result;
        std::string sent_name;
    } cases[] = {
        {"door1.wav", dir + "/door1.wav", 0, "door1.wav"},
        {"Chime2.g711a", "Chime2.g711a", 0, "Chime2.g711a"},
        {".wav", dir + "/.wav", 0, ".wav"},
        {"sub\\door2.wav", "sub\\door2.wav", 0, "door2.wav"},  // no "/": the name follows the last "\"
        {"", dir + "/sub\\door2.wav", 12, ""},                 // with a "/", the "\" is part of the name
        {"door-1.wav", "door-1.wav", 12, ""},
        // Only ASCII letters and digits before the last ".": every other character is refused.
        {"door_1.wav", "door_1.wav", 12, ""},
        {"_.wav", "_.wav", 12, ""},
        {"-.g711a", "-.g711a", 12, ""},
        {" .wav", " .wav", 12, ""},
        {"door1 .wav", "door1 .wav", 12, ""},
        {"door\t1.wav", "door\t1.wav", 12, ""},
        {"door1..wav", "door1..wav", 12, ""},
        {"door1.wav.wav", "door1.wav.wav", 12, ""},
        {"door+1.wav", "door+1.wav", 12, ""},
        {"door~1.wav", "door~1.wav", 12, ""},
        {"door@1.wav", "door@1.wav", 12, ""},
        {"door:1.wav", "door:1.wav", 12, ""},
        {"door\x01.wav", "door\x01.wav", 12, ""},
        {"t\xe9l.wav", "t\xe9l.wav", 12, ""},  // a Latin-1 letter is no ASCII letter
        {"Zz09Aa.wav", "Zz09Aa.wav", 0, "Zz09Aa.wav"},
        {"door1.WAV", "door1.WAV", 12, ""},
        {"a.b.g711a", "a.b.g711a", 12, ""},
        {"door 1.wav", "door 1.wav", 12, ""},
        {"\xe9\x97\xa8"
         "1.wav",
         "\xe9\x97\xa8"
         "1.wav",
         12, ""},
        {"door1.mp3", "door1.mp3", 12, ""},
        {"door1.wavx", "door1.wavx", 12, ""},
        {"door1", "door1", 12, ""},
        {"old.sounds/readme", dir + "/old.sounds/readme", 12, ""},
        {"", "box.wav", 12, ""},  // a directory: its size cannot be read
        {name75, name75, 0, name75},
        {name76, name76, 12, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        if (!system_can_name(c.file)) continue;
        if (!c.file.empty()) camtest::write_temp_file(c.file, "abc");
        cam_.clear_requests();
        EXPECT_EQ(ZEV_CAMSDK_UploadAudioFile(ip(), c.path.c_str()), c.result);
        auto reqs = cam_.requests();
        if (c.result != 0) {
            EXPECT_TRUE(reqs.empty());
            continue;
        }
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].body, description(c.sent_name, 3) + std::string(1, '\0') + "abc");
    }
    expect_all_closed();
}

#ifndef _WIN32  // Windows: left out, FIFOs and /dev/zero are POSIX's
// Only regular files are read: a FIFO named like an audio file would hold the call until a writer
// appears, and a device such as /dev/zero would be sent as an empty file (or never end).
TEST_F(AuxUploadTest, OnlyRegularFilesAreRead) {
    const std::string fifo = camtest::temp_dir() + "/pipe.wav";
    const std::string device = camtest::temp_dir() + "/zero.g711a";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", device.c_str()), 0);
    for (const std::string &path : {fifo, device}) {
        SCOPED_TRACE(path);
        auto call = std::async(std::launch::async, [&] { return ZEV_CAMSDK_UploadAudioFile(ip(), path.c_str()); });
        if (call.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the upload waits for a writer of the FIFO";
            close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets it go on
        }
        EXPECT_EQ(call.get(), ZEV_ERR_FILE_REFUSED);
    }
    EXPECT_EQ(cam_.accepted(), 0);
}
#endif  // _WIN32

TEST_F(AuxUploadTest, ChecksComeInOrder) {
    std::string missing = camtest::temp_dir() + "/door-1.WAV";
    std::string good = camtest::write_temp_file("door1.wav", "x");
    EXPECT_EQ(ZEV_CAMSDK_UploadAudioFile(nullptr, nullptr), ZEV_ERR_HANDLE);
    EXPECT_EQ(ZEV_CAMSDK_UploadAudioFile(nullptr, good.c_str()), ZEV_ERR_HANDLE);
    EXPECT_EQ(ZEV_CAMSDK_UploadAudioFile(ip(), nullptr), ZEV_ERR_PARAM);
    // Missing is reported before the name is looked at.
    EXPECT_EQ(ZEV_CAMSDK_UploadAudioFile(ip(), missing.c_str()), ZEV_ERR_FILE_MISSING);
    EXPECT_EQ(cam_.accepted(), 0);
    cam_.set_refusing(true);
    EXPECT_EQ(ZEV_CAMSDK_UploadAudioFile(ip(), good.c_str()), ZEV_ERR_NOT_CONNECTED);
}

TEST_F(AuxUploadTest, ReplyCmdAndErrMsgAreComparedExactly) {
    std::string path = camtest::write_temp_file("door1.wav", "abc");
    const struct {
        const char *reply;
        int result;
    } cases[] = {
        {"{\"cmd\":\"uploadAudioFileRsp\",\"errMsg\":\"noerror\"}", 0},
        {"{\"cmd\":\"uploadAudioFileRsp\",\"errMsg\":\"no space\"}", 6},
        {"{\"cmd\":\"uploadAudioFileRsp\",\"errMsg\":\"noerror \"}", 6},
        {"{\"cmd\":\"cleanAudioDirRsp\",\"errMsg\":\"noerror\"}", 6},
        {"{\"cmd\":\"UploadAudioFileRsp\",\"errMsg\":\"noerror\"}", 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        AuxFault f;
        f.body = c.reply;
        cam_.set_fault(0x53da, f);
        EXPECT_EQ(ZEV_CAMSDK_UploadAudioFile(ip(), path.c_str()), c.result);
    }
    AuxFault wrong_code;
    wrong_code.code = 0x53da;
    cam_.set_fault(0x53da, wrong_code);
    EXPECT_EQ(ZEV_CAMSDK_UploadAudioFile(ip(), path.c_str()), ZEV_ERR_CAMERA);
    expect_all_closed();
}

TEST_F(AuxUploadTest, ClearAudioDirEmptiesWhatWasUploaded) {
    for (const char *name : {"a1.wav", "b2.g711a"})
        ASSERT_EQ(ZEV_CAMSDK_UploadAudioFile(ip(), camtest::write_temp_file(name, "data").c_str()), ZEV_OK);
    EXPECT_EQ(cam_.audio_dir().size(), 2u);
    ASSERT_EQ(ZEV_CAMSDK_ClearAudioDir(ip()), ZEV_OK);
    EXPECT_TRUE(cam_.audio_dir().empty());
}

}  // namespace
