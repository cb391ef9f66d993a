// quarrow-play run as a user runs it: files of every layout through the
// summary's bit-identical check and back out of --out, gapless joins, the
// software volume, the settings it writes, pause, devices and the terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "run_play.h"
#include "support/temp_dir.h"

namespace playtest {
namespace {

using play::Container;
using play::Signal;

class Play : public ::testing::Test {
protected:
    PlayRun Run(std::vector<std::string> args, bool terminal = false) {
        PlayRun run = RunPlay(args, m_dir.path(), terminal);
        last_args = std::move(args);
        return run;
    }
    std::string File(const std::string& name) const { return m_dir.File(name); }

    test::TempDir m_dir;
    std::vector<std::string> last_args;
};

// Bytes a sample takes on the device: 24-bit samples travel in 32-bit containers.
int DeviceSampleBytes(int bits) { return bits == 24 ? 4 : bits / 8; }

TEST_F(Play, EveryLayoutPlaysBitIdenticalAndComesBackOutOfOut) {
    const struct Case {
        int bits;
        int channels;
        int64_t frames;
        Container container;
        int rate;
    } cases[] = {
        {8, 1, 4097, Container::Wav, 8000},          {8, 2, 1001, Container::Wav, 22050},
        {8, 6, 333, Container::WavExtensible, 48000}, {16, 1, 12345, Container::Wav, 44100},
        {16, 2, 44101, Container::Wav, 44100},       {16, 6, 3001, Container::WavExtensible, 48000},
        {16, 8, 2000, Container::WavExtensible, 96000}, {16, 2, 5000, Container::Flac, 44100},
        {24, 1, 9999, Container::Wav, 44100},        {24, 2, 10001, Container::WavExtensible, 192000},
        {24, 2, 7777, Container::Aiff, 48000},       {32, 1, 1, Container::Wav, 44100},
        {32, 2, 5003, Container::Wav, 384000},       {32, 8, 777, Container::WavExtensible, 48000},
        {16, 2, 0, Container::Wav, 44100},
    };
    for (const Case& c : cases) {
        const std::string label = std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " ch, " +
                                  std::to_string(c.frames) + " frames, container " +
                                  std::to_string(static_cast<int>(c.container));
        SCOPED_TRACE(label);
        const char* extension[] = {".wav", ".wav", ".aiff", ".flac"};
        const std::string in = MakeTrack(m_dir.path(), "in" + std::string(extension[static_cast<int>(c.container)]),
                                         c.container, c.rate, c.channels, c.bits, c.frames);
        const std::string out = File("out.wav");
        std::filesystem::remove(out);
        const PlayRun run = Run({"--json", "--out", out, in});
        ASSERT_EQ(0, run.exit_code) << run.err << run.out;
        const nlohmann::json& file = run.json["files"][0];
        EXPECT_EQ(true, file["bit_identical"]);
        EXPECT_EQ(c.frames * c.channels * (c.bits / 8), file["bytes_written"].get<int64_t>());
        EXPECT_EQ(c.frames * c.channels * DeviceSampleBytes(c.bits), file["bytes_played"].get<int64_t>());
        EXPECT_EQ("extensible", file["accepted"]["kind"]);
        EXPECT_EQ(c.bits, file["accepted"]["valid_bits"]);
        EXPECT_EQ(true, run.json["total"]["bit_identical"]);
        // What the device played, read back independently of quarrow-play's
        // own comparison: the same samples as the input.
        EXPECT_EQ(ReadSamples(in), ReadSamples(out));
    }
}

TEST_F(Play, ManyFilesOfManyFormatsInOneRunAndTheTextSummary) {
    const std::string a = MakeTrack(m_dir.path(), "a.wav", Container::Wav, 44100, 2, 16, 30001);
    const std::string b = MakeTrack(m_dir.path(), "b.wav", Container::Wav, 48000, 1, 24, 20000, Signal::Sweep);
    const std::string c = MakeTrack(m_dir.path(), "c.wav", Container::Wav, 44100, 2, 16, 17, Signal::Noise, 9);
    const PlayRun run = Run({a, b, c, "--out", File("out.wav")});
    ASSERT_EQ(0, run.exit_code) << run.err << run.out;
    EXPECT_NE(std::string::npos, run.out.find("bit-identical: yes | underruns 0")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("3 of 3 files played")) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("bit-identical: no")) << run.out;
    // Three pins in two formats: one WAV per stretch of one format.
    EXPECT_NE(std::string::npos, run.out.find("out-3.wav")) << run.out;
    EXPECT_EQ(ReadSamples(b), ReadSamples(File("out-2.wav")));
    EXPECT_EQ(ReadSamples(c), ReadSamples(File("out-3.wav")));
}

TEST_F(Play, GaplessTracksOfOneFormatAreOneStreamJoinedWithoutAGap) {
    const std::string journal = File("journal.jsonl");
    const std::string machine = WriteMachine(m_dir.path(), "m.json", "\"journal\": \"" + journal + "\"");
    const std::string a = MakeTrack(m_dir.path(), "a.wav", Container::Wav, 44100, 2, 16, 50001, Signal::Sweep);
    const std::string b = MakeTrack(m_dir.path(), "b.wav", Container::Wav, 44100, 2, 16, 23456, Signal::Noise);
    const std::string c = MakeTrack(m_dir.path(), "c.wav", Container::Wav, 48000, 2, 16, 12000, Signal::Noise, 4);
    const PlayRun run = Run({"--machine", machine, "--gapless", "--json", "--out", File("out.wav"), a, b, c});
    ASSERT_EQ(0, run.exit_code) << run.err << run.out;
    const nlohmann::json& files = run.json["files"];
    EXPECT_EQ(false, files[0]["accepted"]["continued"]);
    EXPECT_EQ(true, files[1]["accepted"]["continued"]);
    EXPECT_EQ(0, files[1]["boundary_samples"]);
    // Another rate needs another pin.
    EXPECT_EQ(false, files[2]["accepted"]["continued"]);
    for (const nlohmann::json& file : files) EXPECT_EQ(true, file["bit_identical"]) << file;
    int creates = 0;
    for (const nlohmann::json& line : ReadJournal(journal)) creates += line["event"] == "create";
    EXPECT_EQ(2, creates);
    // The joined stream is one file: a then b, sample for sample.
    std::vector<int32_t> joined = ReadSamples(a);
    const std::vector<int32_t> second = ReadSamples(b);
    joined.insert(joined.end(), second.begin(), second.end());
    EXPECT_EQ(joined, ReadSamples(File("out-1.wav")));
    EXPECT_EQ(ReadSamples(c), ReadSamples(File("out-2.wav")));
}

TEST_F(Play, WithoutGaplessEveryTrackHasItsOwnPin) {
    const std::string journal = File("journal.jsonl");
    const std::string machine = WriteMachine(m_dir.path(), "m.json", "\"journal\": \"" + journal + "\"");
    const std::string a = MakeTrack(m_dir.path(), "a.wav", Container::Wav, 44100, 2, 16, 20000);
    const PlayRun run = Run({"--machine", machine, "--json", a, a});
    ASSERT_EQ(0, run.exit_code) << run.err << run.out;
    EXPECT_EQ(false, run.json["files"][1]["accepted"]["continued"]);
    int creates = 0;
    for (const nlohmann::json& line : ReadJournal(journal)) creates += line["event"] == "create";
    EXPECT_EQ(2, creates);
}

TEST_F(Play, TheSoftwareVolumeIsJudgedAgainstTheScaledSamples) {
    const std::string in16 = MakeTrack(m_dir.path(), "in16.wav", Container::Wav, 44100, 2, 16, 10000);
    const std::string in24 = MakeTrack(m_dir.path(), "in24.wav", Container::Wav, 44100, 2, 24, 10000);
    const struct Case {
        const char* curve;
        int engine;  // what host volume 128 becomes
    } cases[] = {{"--log-volume", 64}, {"--linear-volume", 128}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.curve);
        const PlayRun run =
            Run({"--software-volume", c.curve, "--volume", "128", "--json", "--out", File("out.wav"), in16, in24});
        ASSERT_EQ(0, run.exit_code) << run.err << run.out;
        EXPECT_EQ("input scaled by the software volume", run.json["files"][0]["compared_with"]);
        EXPECT_EQ(true, run.json["files"][0]["bit_identical"]);
        EXPECT_EQ(true, run.json["files"][1]["bit_identical"]);
        // 16-bit: (s * v) >> 8. 24-bit in 32-bit containers: (s << 8 >> 8) * v,
        // which libsndfile reads as the container's value.
        const std::vector<int32_t> in = ReadSamples(in16);
        std::vector<int32_t> expected;
        for (int32_t s : in) expected.push_back(static_cast<int32_t>(static_cast<uint32_t>(((s >> 16) * c.engine) >> 8) << 16));
        EXPECT_EQ(expected, ReadSamples(File("out-1.wav")));
        expected.clear();
        for (int32_t s : ReadSamples(in24)) expected.push_back((s >> 8) * c.engine);
        EXPECT_EQ(expected, ReadSamples(File("out-2.wav")));
    }
}

TEST_F(Play, AFaultyDeviceIsCaughtNotCalledBitIdentical) {
    // 80000 bytes: nine full packets of 8192 bytes and a last one of 6272.
    const std::string in = MakeTrack(m_dir.path(), "in.wav", Container::Wav, 44100, 2, 16, 20000);
    // 160000 bytes: more than the ring (65536) and the packets a device takes
    // before it fails can ever hold, so the host cannot finish writing it.
    const std::string longer = MakeTrack(m_dir.path(), "longer.wav", Container::Wav, 44100, 2, 16, 40000);
    const struct Case {
        int fail_after;  // writes the device takes before the rest fail
        const std::string* file;
        const char* stall_timeout;
        int exit_code;
        int64_t played;
    } cases[] = {
        // Only the last packet is lost: the file was written, the device fell
        // short. The host must not give up on a busy machine's slow thread.
        {9, &in, "60", 3, 9 * 8192},
        // The plug-in takes no more audio once the device failed: the host gives up.
        {3, &longer, "0.5", 1, 3 * 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail_after);
        const std::string machine =
            WriteMachine(m_dir.path(), "m.json", "\"fail_writes_after\": " + std::to_string(c.fail_after));
        const PlayRun run = Run({"--machine", machine, "--stall-timeout", c.stall_timeout, "--json", *c.file});
        EXPECT_EQ(c.exit_code, run.exit_code) << run.err << run.out;
        const nlohmann::json& file = run.json["files"][0];
        EXPECT_EQ(false, file["bit_identical"]);
        EXPECT_EQ(c.played, file["bytes_played"].get<int64_t>());
        EXPECT_GT(file["failed_writes"].get<int>(), 0);
        EXPECT_EQ(false, run.json["total"]["bit_identical"]);
    }
}

TEST_F(Play, EverySettingReachesThePlugIn) {
    const std::string in = MakeTrack(m_dir.path(), "in.wav", Container::Wav, 44100, 2, 16, 30000);
    PlayRun run = Run({"--input-buffer", "16384", "--packet-size", "4096", "--packets", "3", "--gapless",
                       "--software-volume", "--linear-volume", "--device", "\\\\?\\none", "--log", "--json", in});
    ASSERT_EQ(0, run.exit_code) << run.err << run.out;
    const std::string log = run.json["log"];
    EXPECT_NE(std::string::npos, log.find("Constructed KSCore (Input Size:16384) (Output Size 4096) (Output Cnt 3)"))
        << log;
    const nlohmann::json expected = {{"output_device", "\\\\?\\none"}, {"volume_enabled", "1"},
                                     {"gapless_enabled", "1"},         {"input_buffer_size", "16384"},
                                     {"output_buffer_size", "4096"},   {"output_buffer_cnt", "3"},
                                     {"logging_enabled", "1"},         {"logarithmic_volume", "0"}};
    EXPECT_EQ(expected, run.json["settings"]);
    EXPECT_EQ(true, run.json["files"][0]["bit_identical"]);
    // Logging off: the plug-in writes nothing into its log.
    run = Run({"--no-logging", "--log", "--json", in});
    ASSERT_EQ(0, run.exit_code) << run.err;
    EXPECT_EQ("", run.json["log"]);
    // In text, the log follows the summary.
    run = Run({"--log", in});
    EXPECT_NE(std::string::npos, run.out.find("--- quarrow log.txt ---\nQuarrow Plugin v3.62 (x86) Diagnostic log"))
        << run.out;
}

TEST_F(Play, TheDeviceSettingChoosesTheDeviceAndListDevicesShowsThem) {
    const std::string first = File("first.jsonl");
    const std::string second = File("second.jsonl");
    test::WriteFile(File("two.json"), R"({"devices": [
        {"path": "\\\\?\\sim#one", "friendly_name": "First", "pins": [{"journal": ")" + first + R"("}]},
        {"path": "\\\\?\\sim#two", "friendly_name": "Second", "pins": [{"journal": ")" + second + R"("}]},
        {"path": "\\\\?\\sim#gone", "friendly_name": "Gone", "present": false, "pins": [{}]},
        {"path": "\\\\?\\sim#capture", "friendly_name": "Microphone",
         "interfaces": [{"category": "KSCATEGORY_AUDIO"}, {"category": "KSCATEGORY_CAPTURE"}], "pins": [{}]}]})");
    PlayRun run = Run({"--machine", File("two.json"), "--list-devices"});
    ASSERT_EQ(0, run.exit_code) << run.err;
    EXPECT_EQ("1  First\n   \\\\?\\sim#one\n2  Second\n   \\\\?\\sim#two\n", run.out);

    const std::string in = MakeTrack(m_dir.path(), "in.wav", Container::Wav, 44100, 2, 16, 3000);
    // Device paths are matched in any letter case.
    run = Run({"--machine", File("two.json"), "--device", "\\\\?\\SIM#TWO", "--json", in});
    ASSERT_EQ(0, run.exit_code) << run.err << run.out;
    EXPECT_TRUE(ReadJournal(first).empty());
    ASSERT_FALSE(ReadJournal(second).empty());
    EXPECT_EQ("create", ReadJournal(second).front()["event"]);
}

TEST_F(Play, PauseAtPausesTheDeviceMidFileOnARealTimeClock) {
    const std::string journal = File("journal.jsonl");
    const std::string machine = WriteMachine(
        m_dir.path(), "m.json", "\"clock\": \"real_time\", \"clock_scale\": 20, \"journal\": \"" + journal + "\"");
    // Four seconds of audio: a fifth of a second on this clock.
    const std::string in = MakeTrack(m_dir.path(), "in.wav", Container::Wav, 44100, 2, 16, 4 * 44100);
    const PlayRun run = Run({"--machine", machine, "--pause-at", "2:0.2", "--json", in});
    ASSERT_EQ(0, run.exit_code) << run.err << run.out;
    EXPECT_EQ(true, run.json["files"][0]["paused"]);
    EXPECT_EQ(true, run.json["files"][0]["bit_identical"]);
    std::vector<std::string> states;
    for (const nlohmann::json& line : ReadJournal(journal)) {
        if (line["event"] == "state") states.push_back(line["state"]);
    }
    // Run, pause, run again, then the end's pause and stop.
    ASSERT_GE(states.size(), 4u);
    EXPECT_EQ((std::vector<std::string>{"RUN", "PAUSE", "RUN", "PAUSE"}),
              std::vector<std::string>(states.begin(), states.begin() + 4));
}

TEST_F(Play, AProgressBarOnATerminalAndNoneWithout) {
    const std::string machine =
        WriteMachine(m_dir.path(), "m.json", "\"clock\": \"real_time\", \"clock_scale\": 10");
    const std::string in = MakeTrack(m_dir.path(), "in.wav", Container::Wav, 44100, 2, 16, 3 * 44100);
    PlayRun run = Run({"--machine", machine, in});
    ASSERT_EQ(0, run.exit_code) << run.err;
    EXPECT_EQ("", run.err);
    EXPECT_EQ(std::string::npos, run.out.find('\r'));
    run = Run({"--machine", machine, in}, true);
    ASSERT_EQ(0, run.exit_code) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("\rin.wav")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("[##############################]    3.0 / 3.0 s")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("bit-identical: yes")) << run.out;
}

}  // namespace
}  // namespace playtest
