// QUARROW_SIM_MACHINE: the machine a process starts with, seen from a child
// process (machine_probe) started with the variable set or unset.
#include <gtest/gtest.h>
#include <sim/machine.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/wait.h"

// environ is the POSIX list of "NAME=value" strings for this process, ended by a null pointer;
// Probe copies it so the child inherits every variable except the machine one.
extern char** environ;

namespace {

// One probe run as the parent sees it: status is the raw waitpid status, so 0 means the child
// exited with code 0, and it stays -1 when the spawn fails; out and err hold the child's stdout
// and stderr.
struct ProbeRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the probe with QUARROW_SIM_MACHINE set to `machine` (unset when null).
ProbeRun Probe(const char* machine, const char* first = "setupapi") {
    // The directory holds the files that become the child's stdout and stderr, and it must live
    // until they are read at the end.
    test::TempDir dir;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        // 20 is the length of "QUARROW_SIM_MACHINE=" with its '=', so only that exact variable is
        // dropped; a name such as QUARROW_SIM_MACHINE_X is kept.
        if (std::strncmp(*e, "QUARROW_SIM_MACHINE=", 20) != 0) env.emplace_back(*e);
    }
    if (machine != nullptr) env.push_back(std::string("QUARROW_SIM_MACHINE=") + machine);
    std::vector<char*> envp;
    // envp points into the strings owned by env, so env must stay unchanged and alive until
    // posix_spawn has run.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = SIM_MACHINE_PROBE;
    std::string argument = first;
    // posix_spawn wants char* rather than const char*, hence the string copies; argv[1] names the
    // first step the probe takes, such as "setupapi", "createfile", "loadlibrary" or "reset".
    char* argv[] = {program.data(), argument.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These opens run in the child before the program starts, making its fd 1 and fd 2 fresh,
    // truncated files.
    posix_spawn_file_actions_addopen(&actions, 1, dir.File("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, dir.File("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ProbeRun run;
    // posix_spawn reports failure through its return value, not errno.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(0, spawned);
    // With no child there is nothing to wait for or read, so run keeps status -1 and empty output.
    if (spawned != 0) return run;
    // WNOHANG keeps each poll from blocking, so a probe that hangs cannot hang the test; ended is
    // false when WaitUntil gives up.
    const bool ended = test::WaitUntil([&] { return waitpid(pid, &run.status, WNOHANG) == pid; });
    EXPECT_TRUE(ended);
    if (!ended) {
        kill(pid, SIGKILL);
        // The blocking wait after SIGKILL reaps the child, so no zombie is left and status records
        // the signal.
        waitpid(pid, &run.status, 0);
    }
    // The child has ended by now, so both files hold everything it wrote.
    run.out = test::ReadFile(dir.File("out"));
    run.err = test::ReadFile(dir.File("err"));
    return run;
}

// Path of the first default device, written out in full so that the test pins down its exact text.
const std::string kDefaultPath = "\\\\?\\root#media#0000#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\simspeakers";

// Only the first path is spelled out; the other two are taken from DefaultMachine so that they
// match however they are built.
TEST(MachineEnvironment, UnsetGivesTheDefaultMachine) {
    const ProbeRun run = Probe(nullptr);
    EXPECT_EQ(0, run.status);
    const std::vector<sim::Device> devices = sim::DefaultMachine().devices;
    ASSERT_EQ(3u, devices.size());
    EXPECT_EQ("audio interfaces 3\ndevice " + kDefaultPath + "\ndevice " + devices[1].path + "\ndevice " +
                  devices[2].path + "\nafter reset 3\n",
              run.out);
    EXPECT_EQ("", run.err);
}

TEST(MachineEnvironment, AFileDescribesTheMachine) {
    test::TempDir dir;
    const std::string two = dir.File("two.json");
    test::WriteFile(two, R"({"devices": [{"path": "first"}, {"path": "second", "present": false}]})");
    const std::string none = dir.File("none.json");
    test::WriteFile(none, R"({"devices": []})");

    ProbeRun run = Probe(two.c_str());
    EXPECT_EQ(0, run.status);
    // The interface count is 1 while both devices are listed and reset gives 2, so the count
    // leaves out the device marked "present": false.
    EXPECT_EQ("audio interfaces 1\ndevice first\ndevice second\nafter reset 2\n", run.out);
    EXPECT_EQ("", run.err);

    run = Probe(none.c_str());
    // An empty device list still loads: the probe sees no interfaces and no error.
    EXPECT_EQ("audio interfaces 0\nafter reset 0\n", run.out);
    EXPECT_EQ("", run.err);
}

// A pin's record and journal files are created, or emptied, as the machine
// is loaded; one that cannot be written is named on stderr and the machine
// still loads.
TEST(MachineEnvironment, OutputFilesAreCreatedWhenTheMachineLoads) {
    test::TempDir dir;
    const std::string record = dir.File("played.raw");
    const std::string journal = dir.File("journal.jsonl");
    const std::string nowhere = dir.File("no-such-folder/journal.jsonl");
    // Starting the record with text shows that loading empties an existing file rather than
    // appending to it.
    test::WriteFile(record, "left over");
    const std::string machine = dir.File("machine.json");
    // The first pin has a writable record and journal; the second has only a journal whose folder
    // does not exist, and the message calls it pin 1, so pins are counted from 0.
    test::WriteFile(machine, R"({"devices": [{"path": "first", "pins": [
        {"record": ")" + record + R"(", "journal": ")" + journal + R"("},
        {"journal": ")" + nowhere + R"("}]}]})");

    const ProbeRun run = Probe(machine.c_str());
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("audio interfaces 1\ndevice first\nafter reset 1\n", run.out);
    bool exists = false;
    EXPECT_EQ("", test::ReadFile(record, &exists));
    EXPECT_TRUE(exists);
    EXPECT_EQ("", test::ReadFile(journal, &exists));
    EXPECT_TRUE(exists);
    const std::string message = "sim: pin 1 of first: journal file \"" + nowhere +
                                "\" cannot be written (No such file or directory); nothing is written there\n";
    // A result of 0 from find means the message opens stderr; more text may follow it.
    EXPECT_EQ(0u, run.err.find(message)) << run.err;
}

TEST(MachineEnvironment, AnUnusableFileIsReportedOnceAndLeavesNoDevices) {
    test::TempDir dir;
    const std::string bad = dir.File("bad.json");
    // max_bits is given as the string "32", which the parser rejects because it wants a number.
    test::WriteFile(bad, R"({"devices": [{"path": "a", "pins": [{"ranges": [{"max_bits": "32"}]}]}]})");
    const std::string missing = dir.File("missing.json");
    const struct Case {
        std::string file;
        const char* first;
        std::string message;
        std::string out;
    } cases[] = {
        {bad, "setupapi", bad + ": devices[0].pins[0].ranges[0].max_bits: expected a number",
         "audio interfaces 0\nafter reset 0\n"},
        {bad, "createfile", bad + ": devices[0].pins[0].ranges[0].max_bits: expected a number",
         "opened 0\nafter reset 0\n"},
        {bad, "loadlibrary", bad + ": devices[0].pins[0].ranges[0].max_bits: expected a number",
         "ksuser 1\nafter reset 0\n"},
        {bad, "reset", bad + ": devices[0].pins[0].ranges[0].max_bits: expected a number", "after reset 0\n"},
        {missing, "setupapi", missing + ": cannot be read (No such file or directory)",
         "audio interfaces 0\nafter reset 0\n"},
    };
    // Whatever step the probe takes first, stderr must hold exactly the one line, and the probe
    // still exits with 0. Lookups find no devices, and ksuser still loads, as "ksuser 1" shows.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " " + c.file);
        const ProbeRun run = Probe(c.file.c_str(), c.first);
        EXPECT_EQ(0, run.status);
        EXPECT_EQ(c.out, run.out);
        EXPECT_EQ("sim: QUARROW_SIM_MACHINE: " + c.message + "; the machine has no devices\n", run.err);
    }
}

}  // namespace
