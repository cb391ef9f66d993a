// quarrow-verify run as a user runs it, on loopback machines the tests
// describe: what it prints, its JSON verdicts and its exit codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace {

using nlohmann::json;

constexpr auto kRunTimeout = std::chrono::seconds(240);

const char kOut[] = R"(\\?\usb#vid_1397&pid_0508#1#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\spdifout)";
const char kIn[] = R"(\\?\usb#vid_1397&pid_0508#1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\spdifin)";

struct VerifyRun {
    int exit_code = -1;  // -1: killed after the time-out
    std::string out;
    std::string err;
    json report;  // standard output parsed, when it is JSON
};

VerifyRun RunVerify(const test::TempDir& dir, const std::vector<std::string>& args) {
    const std::string out = dir.File("out.txt");
    const std::string err = dir.File("err.txt");
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
        unsetenv("QUARROW_SIM_MACHINE");
        std::vector<char*> argv;
        std::string program = QUARROW_VERIFY_PATH;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (std::string& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    VerifyRun run;
    if (pid < 0) return run;
    const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "quarrow-verify did not end within the time-out";
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = test::ReadFile(out);
    run.err = test::ReadFile(err);
    run.report = json::parse(run.out, nullptr, false);
    return run;
}

json Ranges() {
    return json::array({{{"max_channels", 8}, {"min_bits", 8}, {"max_bits", 32}, {"min_rate", 8000},
                         {"max_rate", 192000}}});
}

// A machine with an output wired to an input: `streaming` "packets" or
// "cyclic" for both pins, `render_extra` and `capture_extra` merged into the
// pins. Clocks at twice real time, so runs stay short (at four times the
// host falls behind at the top rates, and the output really underruns).
std::string LoopbackMachine(const test::TempDir& dir, const std::string& streaming, const json& capture_extra = {},
                            const json& render_extra = {}) {
    json render = {{"name", "S/PDIF Out"}, {"ranges", Ranges()}, {"clock", "real_time"}, {"clock_scale", 2.0},
                   {"streaming", streaming}};
    json capture = render;
    capture["name"] = "S/PDIF In";
    capture["dataflow"] = "OUT";
    capture["loopback_from"] = kOut;
    if (capture_extra.is_object()) capture.update(capture_extra);
    if (render_extra.is_object()) render.update(render_extra);
    const json machine = {
        {"devices",
         json::array({{{"path", kOut}, {"friendly_name", "S/PDIF Out (Interface)"}, {"pins", json::array({render})}},
                      {{"path", kIn}, {"friendly_name", "S/PDIF In (Interface)"}, {"pins", json::array({capture})}}})}};
    const std::string path = dir.File("machine-" + streaming + ".json");
    test::WriteFile(path, machine.dump(2));
    return path;
}

std::string Formats(const json& report) {
    std::string text;
    for (const json& format : report.value("formats", json::array())) {
        text += std::to_string(format.value("rate", 0)) + "/" + std::to_string(format.value("bits", 0)) + ": " +
                format.value("verdict", std::string("?")) + " (" + format.value("detail", std::string()) + ")\n";
    }
    return text;
}

class VerifyLoopback : public ::testing::TestWithParam<const char*> {};

// Every format of --all arrives bit for bit through each kind of pin, and
// the capture took the kind the device offers.
TEST_P(VerifyLoopback, EveryFormatOfAllArrivesBitIdentical) {
    test::TempDir dir;
    const VerifyRun run =
        RunVerify(dir, {"--machine", LoopbackMachine(dir, GetParam()), "--all", "--seconds", "0.1", "--json"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    ASSERT_TRUE(run.report.is_object()) << run.out;
    EXPECT_TRUE(run.report["identical"].get<bool>());
    const json& formats = run.report["formats"];
    ASSERT_EQ(formats.size(), 12u) << Formats(run.report);
    std::vector<std::pair<int, int>> seen;
    for (const json& format : formats) {
        EXPECT_EQ(format["verdict"], "identical") << Formats(run.report);
        EXPECT_TRUE(format["identical"].get<bool>());
        EXPECT_EQ(format["channels"], 2);
        EXPECT_EQ(format["capture"].get<std::string>().rfind(std::string(GetParam()) == "cyclic" ? "cyclic buffer"
                                                                                             : "packets",
                                                          0),
                  0u)
            << format["capture"];
        seen.emplace_back(format["rate"].get<int>(), format["bits"].get<int>());
    }
    const std::vector<std::pair<int, int>> expected = {
        {44100, 16}, {48000, 16}, {88200, 16}, {96000, 16}, {176400, 16}, {192000, 16},
        {44100, 24}, {48000, 24}, {88200, 24}, {96000, 24}, {176400, 24}, {192000, 24}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(run.report["capture_device"]["path"], kIn);
    EXPECT_EQ(run.report["device"]["path"], kOut);
}

INSTANTIATE_TEST_SUITE_P(Pins, VerifyLoopback, ::testing::Values("packets", "cyclic"));

// Each way the loopback alters the samples gets its own verdict, and the run
// ends with exit code 3: it played, but not bit-identical.
TEST(VerifyImpairments, EachAlterationIsNamed) {
    struct Case {
        json impair;
        const char* verdict;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {{{"gain", 0.5}}, "gain", {}},
        {{{"clear_low_bits", 8}}, "low_bits", {"--bits", "24"}},
        {{{"swap_channels", true}}, "swapped", {}},
        {{{"drop_every", 10000}}, "dropped", {"--seconds", "0.5"}},
        {{{"insert_every", 5000}}, "inserted", {}},
        {{{"resample_to", 48000}}, "resampled", {}},
    };
    // The loopback alters the samples the same way whatever the kind of pin:
    // a packet capture pin serves for all, the cyclic one for the gain.
    for (const char* streaming : {"packets", "cyclic"}) {
        for (const Case& c : cases) {
            if (std::string(streaming) == "cyclic" && std::string(c.verdict) != "gain") continue;
            SCOPED_TRACE(std::string(streaming) + " " + c.impair.dump());
            test::TempDir dir;
            std::vector<std::string> args = {
                "--machine", LoopbackMachine(dir, streaming, {{"loopback_impair", c.impair}}), "--json"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            if (c.args.empty() || c.args[0] != "--seconds") args.insert(args.end(), {"--seconds", "0.3"});
            const VerifyRun run = RunVerify(dir, args);
            EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
            ASSERT_TRUE(run.report.is_object()) << run.out;
            EXPECT_FALSE(run.report["identical"].get<bool>());
            ASSERT_EQ(run.report["formats"].size(), 1u);
            const json& format = run.report["formats"][0];
            EXPECT_EQ(format["verdict"], c.verdict) << Formats(run.report);
            EXPECT_FALSE(format["identical"].get<bool>());
        }
    }
}

// The software volume below unity is the user's real path: the gain verdict
// names its ratio. With the volume control off, the same volume changes
// nothing.
TEST(VerifyVolume, TheSoftwareVolumeBelowUnityIsAGain) {
    test::TempDir dir;
    const std::string machine = LoopbackMachine(dir, "cyclic");
    test::WriteFile(dir.File("player.ini"), "[Winamp]\r\nskin=Default\r\n[Quarrow]\r\nvolume_enabled=1\r\n"
                                            "logarithmic_volume=0\r\n[Other]\r\nvolume_enabled=0\r\n");
    VerifyRun run = RunVerify(dir, {"--machine", machine, "--settings", dir.File("player.ini"), "--volume", "128",
                              "--json", "--seconds", "0.3"});
    EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
    ASSERT_TRUE(run.report.is_object()) << run.out;
    const json& format = run.report["formats"][0];
    EXPECT_EQ(format["verdict"], "gain") << Formats(run.report);
    EXPECT_NEAR(format["gain"].get<double>(), 0.5, 0.01) << Formats(run.report);

    test::WriteFile(dir.File("player.ini"), "[Quarrow]\r\nvolume_enabled=0\r\n");
    run = RunVerify(dir, {"--machine", machine, "--settings", dir.File("player.ini"), "--volume", "128", "--seconds",
                          "0.3"});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("44100 Hz, 16 bits, 2 channels: bit-identical: yes"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("bit-identical: yes (1 of 1 format)"), std::string::npos) << run.out;
}

// The output is the settings' device, as in the player; --device names
// another over them. Only the output wired to the input is heard.
TEST(VerifySettings, TheSettingsChooseTheOutputAndDeviceOverridesThem) {
    test::TempDir dir;
    const char kOther[] = R"(\\?\hdaudio#func_01#0001#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\speakers)";
    json machine = json::parse(test::ReadFile(LoopbackMachine(dir, "packets")));
    const json other = json::object({{"path", kOther},
                                     {"friendly_name", "Speakers"},
                                     {"pins", json::array({json::object({{"ranges", Ranges()},
                                                                         {"clock", "real_time"},
                                                                         {"clock_scale", 2.0}})})}});
    machine["devices"].insert(machine["devices"].begin(), other);
    const std::string path = dir.File("two-outputs.json");
    test::WriteFile(path, machine.dump());

    // Without settings the plug-in plays on the first device: not the wired one.
    VerifyRun run = RunVerify(dir, {"--machine", path, "--json", "--seconds", "0.3"});
    EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
    ASSERT_TRUE(run.report.is_object()) << run.out;
    EXPECT_EQ(run.report["device"]["path"], kOther);
    EXPECT_EQ(run.report["formats"][0]["verdict"], "silent") << Formats(run.report);

    test::WriteFile(dir.File("player.ini"), std::string("[Quarrow]\r\noutput_device=") + kOut + "\r\n");
    run = RunVerify(dir, {"--machine", path, "--json", "--seconds", "0.3", "--settings", dir.File("player.ini")});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.report["device"]["path"], kOut);

    run = RunVerify(dir, {"--machine", path, "--json", "--seconds", "0.3", "--settings", dir.File("player.ini"),
                          "--device", "Speakers"});
    EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
    EXPECT_EQ(run.report["device"]["path"], kOther);
    EXPECT_EQ(run.report["formats"][0]["verdict"], "silent") << Formats(run.report);
}

// Bad input ends on one clear line: no capture device, a format the input
// refuses, a capture pin another program holds, an input that hears another
// format (silence), and a bad command line.
TEST(VerifyErrors, BadInputGetsAClearLine) {
    test::TempDir dir;
    // The default machine has render devices only.
    VerifyRun run = RunVerify(dir, {"--seconds", "0.2"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("quarrow-verify: no capture device found"), std::string::npos) << run.err;
    run = RunVerify(dir, {"--list-devices"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.out.find("Input devices (capture):\n  no capture device found"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("1. Simulated Speakers (packets)"), std::string::npos) << run.out;

    const json only_48k = {{"ranges", json::array({{{"max_channels", 2}, {"min_bits", 16}, {"max_bits", 32},
                                                    {"min_rate", 48000}, {"max_rate", 48000}}})}};
    run = RunVerify(dir, {"--machine", LoopbackMachine(dir, "packets", only_48k), "--json", "--seconds", "0.2"});
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    ASSERT_TRUE(run.report.is_object()) << run.out;
    EXPECT_EQ(run.report["formats"][0]["verdict"], "error");
    EXPECT_NE(run.report["formats"][0]["detail"].get<std::string>().find(
                  "could not capture: the capture device refuses 44100 Hz, 16 bits, 2 channels"),
              std::string::npos)
        << Formats(run.report);

    for (const char* streaming : {"packets", "cyclic"}) {
        run = RunVerify(dir, {"--machine", LoopbackMachine(dir, streaming, {{"in_use_elsewhere", 1}}), "--seconds",
                              "0.2"});
        EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("44100 Hz, 16 bits, 2 channels: could not capture: the capture device is in use by "
                               "another program"),
                  std::string::npos)
            << run.out;
    }

    // The output takes 24 bits in 32-bit containers only, the input 24-bit
    // samples packed: the input hears nothing it can lock to.
    const json packed = {{"accepts", json::array({{{"max_channels", 2}, {"min_bits", 24}, {"max_bits", 24},
                                                   {"min_rate", 8000}, {"max_rate", 192000}}})},
                         {"accepts_extensible", false}};
    const json wide = {{"accepts", json::array({{{"max_channels", 2}, {"min_bits", 32}, {"max_bits", 32},
                                                 {"min_rate", 8000}, {"max_rate", 192000}}})},
                       {"accepts_plain", false}};
    run = RunVerify(dir, {"--machine", LoopbackMachine(dir, "packets", packed, wide), "--json", "--bits", "24",
                          "--seconds", "0.2"});
    EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
    ASSERT_TRUE(run.report.is_object()) << run.out;
    EXPECT_EQ(run.report["formats"][0]["verdict"], "silent") << Formats(run.report);

    run = RunVerify(dir, {"--machine", LoopbackMachine(dir, "packets"), "--capture", "Microphone"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("no capture device matches \"Microphone\""), std::string::npos) << run.err;
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--bits", "12"}, {"--seconds", "0"}, {"--all", "--rate", "48000"}, {"--settings", dir.File("none.ini")},
             {"--frobnicate"}, {"--machine", dir.File("none.json")}}) {
        run = RunVerify(dir, bad);
        EXPECT_EQ(run.exit_code, 2) << bad[0] << run.err;
    }
}

}  // namespace
