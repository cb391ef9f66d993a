// quarrow-play and Ctrl-C: the first stops the run as a player stops and
// still reports what played; a second ends the process at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "run_play.h"
#include "support/temp_dir.h"

namespace playtest {
namespace {

using play::Container;

class Interrupt : public ::testing::Test {
protected:
    std::string File(const std::string& name) const { return m_dir.File(name); }
    // Whether the pin's journal has an event with `key` of `value`.
    bool Journalled(const std::string& key, const std::string& value) const {
        for (const nlohmann::json& line : ReadJournal(File("journal.jsonl"))) {
            if (line.is_object() && line.value(key, "") == value) return true;
        }
        return false;
    }
    std::string Machine(const std::string& clock) const {
        return WriteMachine(m_dir.path(), "m.json",
                            clock + ", \"journal\": \"" + File("journal.jsonl") + "\", \"record\": \"" +
                                File("record.raw") + "\"");
    }
    // Bytes the device has played so far.
    size_t Played() const {
        std::error_code ec;
        const auto size = std::filesystem::file_size(File("record.raw"), ec);
        return ec ? 0 : static_cast<size_t>(size);
    }
    // A folder for quarrow-play's own temporary folder, empty.
    std::string TempFolder() const {
        const std::string tmp = File("tmp");
        std::filesystem::create_directories(tmp);
        return tmp;
    }

    test::TempDir m_dir;
};

TEST_F(Interrupt, TheFirstCtrlCStopsAsAPlayerStopsAndSaysWhatPlayed) {
    const std::string machine = Machine("\"clock\": \"real_time\", \"clock_scale\": 2");
    const std::string a = MakeTrack(m_dir.path(), "a.wav", Container::Wav, 44100, 2, 16, 20 * 44100);
    const std::string b = MakeTrack(m_dir.path(), "b.wav", Container::Wav, 44100, 2, 16, 44100);
    for (const bool json : {true, false}) {
        SCOPED_TRACE(json ? "--json" : "text");
        std::filesystem::remove(File("journal.jsonl"));
        std::filesystem::remove(File("record.raw"));
        const std::string tmp = TempFolder();
        bool sent = false;
        std::vector<std::string> args = {"--machine", machine, a, b};
        if (json) args.insert(args.begin(), "--json");
        // Ctrl-C once the device plays: the first file is under way.
        const PlayRun run = RunPlayWhile(args, m_dir.path(), tmp, [&](pid_t pid) {
            if (!sent && Played() > 0) {
                kill(pid, SIGINT);
                sent = true;
            }
        });
        ASSERT_TRUE(sent);
        EXPECT_EQ(130, run.exit_code) << run.err << run.out;
        EXPECT_NE(std::string::npos, run.err.find("quarrow-play: interrupted: stopping as a player stops")) << run.err;
        // The plug-in closed the output and quit: the pin was closed.
        EXPECT_TRUE(Journalled("event", "close"));
        // Its temporary folder is gone.
        EXPECT_TRUE(std::filesystem::is_empty(tmp));
        if (json) {
            ASSERT_TRUE(run.json.is_object()) << run.out;
            EXPECT_EQ(true, run.json["interrupted"]);
            EXPECT_EQ(130, run.json["exit_code"]);
            const nlohmann::json& first = run.json["files"][0];
            EXPECT_EQ(true, first["interrupted"]);
            EXPECT_EQ(true, first["bit_identical"]);
            EXPECT_GT(first["bytes_written"].get<int64_t>(), 0);
            EXPECT_LT(first["bytes_written"].get<int64_t>(), 20 * 44100 * 4);
            EXPECT_EQ(first["bytes_written"], first["bytes_played"]);
            const nlohmann::json& second = run.json["files"][1];
            EXPECT_EQ(false, second["played"]);
            EXPECT_EQ("interrupted before it was played", second["error"]);
            EXPECT_EQ(1, run.json["total"]["played"]);
        } else {
            EXPECT_NE(std::string::npos, run.out.find("bit-identical: yes | underruns 0 | interrupted |")) << run.out;
            EXPECT_NE(std::string::npos, run.out.find("b.wav  not played: interrupted before it was played"))
                << run.out;
            EXPECT_NE(std::string::npos, run.out.find("1 of 2 files played")) << run.out;
            EXPECT_NE(std::string::npos, run.out.find("| interrupted | ")) << run.out;
        }
    }
}

TEST_F(Interrupt, ASecondCtrlCEndsAtOnce) {
    // A device that never plays: the close the first Ctrl-C starts waits for it.
    const std::string machine = Machine("\"clock\": \"virtual\"");
    const std::string a = MakeTrack(m_dir.path(), "a.wav", Container::Wav, 44100, 2, 16, 20 * 44100);
    int sent = 0;
    const PlayRun run = RunPlayWhile({"--machine", machine, a}, m_dir.path(), TempFolder(), [&](pid_t pid) {
        if (sent == 0 && Journalled("state", "RUN")) {
            kill(pid, SIGINT);
            sent = 1;
        } else if (sent == 1 && test::ReadFile(File("play.stderr")).find("interrupted") != std::string::npos) {
            kill(pid, SIGINT);
            sent = 2;
        }
    });
    ASSERT_EQ(2, sent);
    EXPECT_EQ(130, run.exit_code) << run.err << run.out;
    // No summary: it ended before the close came back.
    EXPECT_EQ("", run.out);
    EXPECT_FALSE(Journalled("event", "close"));
}

}  // namespace
}  // namespace playtest
