// quarrow-play's errors: one clear line on standard error naming the file
// and the reason, a non-zero exit, and the other files still played.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <quarrow/version.h>

#include "run_play.h"
#include "support/temp_dir.h"

namespace playtest {
namespace {

using play::Container;

class PlayErrors : public ::testing::Test {
protected:
    std::string File(const std::string& name) const { return m_dir.File(name); }
    std::string Good(const std::string& name) {
        return MakeTrack(m_dir.path(), name, Container::Wav, 44100, 2, 16, 20000);
    }
    // A file libsndfile writes in `format` (floats or companded samples).
    std::string Encoded(const std::string& name, int format) {
        SF_INFO info;
        std::memset(&info, 0, sizeof(info));
        info.samplerate = 44100;
        info.channels = 1;
        info.format = format;
        const std::string path = File(name);
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(nullptr, file) << sf_strerror(nullptr);
        if (file) {
            const std::vector<short> samples(1000, 1234);
            sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
            sf_close(file);
        }
        return path;
    }
    std::string Truncated(const std::string& name) {
        const std::string whole = test::ReadFile(Good("whole-" + name));
        test::WriteFile(File(name), whole.substr(0, whole.size() / 2));
        return File(name);
    }
    // Standard error's lines.
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < text.size()) {
            const size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return lines;
    }

    test::TempDir m_dir;
};

TEST_F(PlayErrors, EachBadFileIsOneLineAndTheOthersStillPlay) {
    test::WriteFile(File("notes.txt"), "these are not samples\n");
    const std::string machine_24 = File("none");
    const struct Case {
        std::string file;
        std::string message;  // the whole line after "quarrow-play: FILE: "
    } cases[] = {
        {File("missing.wav"), "cannot be opened: No such file or directory"},
        {m_dir.path(), "is a folder, not an audio file"},
        {File("notes.txt"), "not an audio file libsndfile can read (Format not recognised.)"},
        {Truncated("cut.wav"), "truncated: the header promises 80000 bytes of audio, the file holds 39978"},
        {Encoded("float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT),
         "32 bit float samples have no bit-perfect path through the plug-in "
         "(--convert-float BITS plays them as integers, no longer bit-perfect)"},
        {Encoded("ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW),
         "compressed or companded data (U-Law): only integer PCM of 8, 16, 24 or 32 bits plays bit-perfect"},
        {Encoded("adpcm.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM),
         "compressed or companded data (IMA ADPCM): only integer PCM of 8, 16, 24 or 32 bits plays bit-perfect"},
        {MakeTrack(m_dir.path(), "six.wav", Container::WavExtensible, 48000, 6, 24, 1000),
         "the plug-in refused 48000 Hz, 6 channels, 24 bits: \"Only 1 or 2 channels is supported for 24 bit "
         "playback.\""},
    };
    const std::string before = Good("before.wav");
    const std::string after = Good("after.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const PlayRun run = RunPlay({"--json", before, c.file, after}, m_dir.path());
        EXPECT_EQ(1, run.exit_code);
        EXPECT_EQ((std::vector<std::string>{"quarrow-play: " + c.file + ": " + c.message}), Lines(run.err));
        ASSERT_TRUE(run.json.is_object()) << run.out;
        EXPECT_EQ(c.message, run.json["files"][1]["error"]);
        EXPECT_EQ(false, run.json["files"][1]["played"]);
        EXPECT_EQ(true, run.json["files"][0]["bit_identical"]);
        EXPECT_EQ(true, run.json["files"][2]["bit_identical"]);
    }
}

TEST_F(PlayErrors, AFormatTheDeviceRefusesNamesTheLogsReason) {
    // A device that takes 48 kHz only.
    test::WriteFile(File("m.json"), R"({"devices": [{"path": "\\\\?\\sim#dac", "pins": [{"ranges":
        [{"max_channels": 2, "min_bits": 16, "max_bits": 16, "min_rate": 48000, "max_rate": 48000}]}]}]})");
    const std::string in = Good("in.wav");
    PlayRun run = RunPlay({"--machine", File("m.json"), in}, m_dir.path());
    EXPECT_EQ(1, run.exit_code);
    EXPECT_EQ("quarrow-play: " + in +
                  ": the plug-in refused 44100 Hz, 2 channels, 16 bits: the device refused the format, extensible "
                  "and plain (the log has both attempts)\n",
              run.err);
    EXPECT_NE(std::string::npos, run.out.find("in.wav  not played: the plug-in refused")) << run.out;
    // Without the log there is no reason to give, and it says so.
    run = RunPlay({"--machine", File("m.json"), "--no-logging", in}, m_dir.path());
    EXPECT_NE(std::string::npos, run.err.find("the trace log would tell why (logging is off)")) << run.err;
    // No device at all: the plug-in's own message.
    test::WriteFile(File("empty.json"), R"({"devices": []})");
    run = RunPlay({"--machine", File("empty.json"), in}, m_dir.path());
    EXPECT_EQ(1, run.exit_code);
    EXPECT_NE(std::string::npos, run.err.find(": \"Could not find suitable output filter\"")) << run.err;
}

TEST_F(PlayErrors, AMachineThatDoesNotLoadEndsTheRunBeforeItStarts) {
    test::WriteFile(File("bad.json"), R"({"devices": [{"path": "x", "pins": [{"clock": "sometimes"}]}]})");
    const std::string in = Good("in.wav");
    const struct Case {
        std::string machine;
        std::string message;
    } cases[] = {
        {File("bad.json"), "quarrow-play: machine description " + File("bad.json") +
                               ": devices[0].pins[0].clock: unknown name \"sometimes\""},
        {File("nowhere.json"), "quarrow-play: machine description " + File("nowhere.json") +
                                   ": cannot be read (No such file or directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine);
        const PlayRun run = RunPlay({"--machine", c.machine, in}, m_dir.path());
        EXPECT_EQ(2, run.exit_code);
        EXPECT_EQ(c.message + "\n", run.err);
        EXPECT_EQ("", run.out);
    }
}

TEST_F(PlayErrors, ABadCommandLineIsExitTwo) {
    const std::string in = Good("in.wav");
    const std::vector<std::vector<std::string>> lines = {
        {}, {"--volume", "256", in}, {"--pause-at", "3", in}, {"--convert-float", "20", in}, {"--frobnicate", in}};
    for (const std::vector<std::string>& args : lines) {
        const PlayRun run = RunPlay(args, m_dir.path());
        EXPECT_EQ(2, run.exit_code) << run.err;
        EXPECT_FALSE(run.err.empty());
    }
    EXPECT_EQ(0, RunPlay({"--help"}, m_dir.path()).exit_code);
}

// The project's one version number, and nothing played.
TEST_F(PlayErrors, VersionPrintsTheProjectVersionAndEnds) {
    const PlayRun run = RunPlay({"--version", Good("in.wav")}, m_dir.path());
    EXPECT_EQ(0, run.exit_code) << run.err;
    EXPECT_EQ("quarrow-play " QUARROW_VERSION "\n", run.out);
    EXPECT_EQ("", run.err);
}

TEST_F(PlayErrors, FloatPlaysOnlyWhenAskedAndIsSaidNotToBeBitPerfect) {
    const std::string in = Encoded("float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const PlayRun run = RunPlay({"--convert-float", "24", "--json", in}, m_dir.path());
    EXPECT_EQ(0, run.exit_code) << run.err;
    EXPECT_EQ("quarrow-play: " + in + ": float samples converted to 24-bit integers: no longer bit-perfect\n", run.err);
    EXPECT_EQ(24, run.json["files"][0]["offered"]["bits"]);
    EXPECT_EQ("input converted from float", run.json["files"][0]["compared_with"]);
    EXPECT_EQ(true, run.json["files"][0]["bit_identical"]);
}

}  // namespace
}  // namespace playtest
