// The library never writes to the host's standard output or standard error: not from Init without
// a log4cxx.properties, not from the uploads (whose JPEG walk reports through the log), not from
// Fini. A fresh process of this test program plays the host, its two descriptors sent to a file.
#ifndef _WIN32  // Windows: left out, the host is a fresh process of this program (fork, /proc/self/exe)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "camsim/aux_server.h"
#include "camsim/camera.h"
#include "camsim/jpeg.h"
#include "camsim/screen_state.h"
#include "common/process.h"
#include "common/testing.h"
#include "zev_camsdk.h"

namespace {

const char *env_or_empty(const char *name) {
    const char *v = getenv(name);
    return v != nullptr ? v : "";
}

// The host: run only as the child of QuietHost.NothingOnStdoutOrStderr, which passes the camera's
// address and a directory without log4cxx.properties holding the files to upload.
TEST(DISABLED_QuietHostChild, Run) {
    const std::string addr = env_or_empty("ZEV_QUIET_ADDRESS");
    const std::string dir = env_or_empty("ZEV_QUIET_DIR");
    ASSERT_FALSE(addr.empty());
    ASSERT_EQ(chdir(dir.c_str()), 0);
    fflush(stdout);
    fflush(stderr);
    int saved_out = dup(1), saved_err = dup(2);
    int fd = open("output", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);

    ZEV_CAMSDK_Init();
    int ret = -1;
    void *h = ZEV_CAMSDK_Connect(addr.c_str(), "admin", "pw", 1, 1, 0, &ret);
    int good = h != nullptr ? ZEV_CAMSDK_UploadAdvertPic(h, 1, "good.jpg") : -1;
    // Each of the walk's findings: a format error, an unknown marker and no baseline frame header.
    int not_jpeg = h != nullptr ? ZEV_CAMSDK_UploadAdvertPic(h, 1, "text.jpg") : -1;
    int progressive = h != nullptr ? ZEV_CAMSDK_UploadAdvertPic(h, 1, "progressive.jpg") : -1;
    int audio = ZEV_CAMSDK_UploadAudioFile(addr.c_str(), "door1.wav");
    if (h != nullptr) ZEV_CAMSDK_DisConnect(h);
    ZEV_CAMSDK_Fini();

    fflush(stdout);
    fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    EXPECT_NE(h, nullptr) << ret;
    EXPECT_EQ(good, 0);
    EXPECT_EQ(not_jpeg, 12);
    EXPECT_EQ(progressive, 12);
    EXPECT_EQ(audio, 0);
}

TEST(QuietHost, NothingOnStdoutOrStderr) {
    const std::string addr = camtest::unique_address();
    camsim::Camera cam{camsim::Config{addr, 9117, "admin", "pw"}};
    camsim::ScreenState screen;
    screen.install(cam);
    std::string err;
    ASSERT_TRUE(cam.start(&err)) << err;
    camsim::AuxServer aux;
    ASSERT_TRUE(aux.start(addr));

    const std::string dir = camtest::temp_dir();
    camsim::JpegOptions progressive;
    progressive.progressive = true;
    camtest::write_temp_file("good.jpg", camsim::make_jpeg(64, 32));
    camtest::write_temp_file("text.jpg", "not a picture");
    camtest::write_temp_file("progressive.jpg", camsim::make_jpeg(64, 32, progressive));
    camtest::write_temp_file("door1.wav", "RIFF....WAVE");
    struct stat st;
    ASSERT_NE(stat((dir + "/log4cxx.properties").c_str(), &st), 0);

    camtest::ProcessResult r = camtest::run_process(
        "/proc/self/exe", {"--gtest_filter=DISABLED_QuietHostChild.Run", "--gtest_also_run_disabled_tests"}, "", 30000,
        {"ZEV_QUIET_ADDRESS=" + addr, "ZEV_QUIET_DIR=" + dir});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::ifstream in(dir + "/output", std::ios::binary);
    ASSERT_TRUE(in.good());
    std::stringstream output;
    output << in.rdbuf();
    EXPECT_EQ(output.str(), "") << "the library wrote to the host's standard output or error";
    EXPECT_EQ(screen.pictures("full").size(), 1u);
    EXPECT_EQ(aux.audio_dir().size(), 1u);
}

}  // namespace

#endif  // _WIN32
