#include "run_play.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace playtest {

namespace {

constexpr auto kRunTimeout = std::chrono::seconds(120);

[[noreturn]] void Exec(const std::vector<std::string>& args, const std::string& folder,
                       const std::string& tmpdir = std::string()) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    unsetenv("QUARROW_SIM_MACHINE");
    if (!tmpdir.empty()) setenv("TMPDIR", tmpdir.c_str(), 1);
    std::vector<char*> argv;
    std::string program = QUARROW_PLAY_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

// Waits for the child, draining `fd` (the terminal) meanwhile; kills it when
// it does not end in time.
int Wait(pid_t pid, int fd, std::string* drained, const std::function<void(pid_t)>& meanwhile = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
    int status = 0;
    for (;;) {
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            while (poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
                char buffer[4096];
                const ssize_t n = read(fd, buffer, sizeof(buffer));
                if (n <= 0) break;
                drained->append(buffer, static_cast<size_t>(n));
            }
        }
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (meanwhile) meanwhile(pid);
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

PlayRun RunPlay(const std::vector<std::string>& args, const std::string& folder, bool terminal) {
    PlayRun run;
    if (terminal) {
        int master = -1;
        const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) Exec(args, folder);
        if (pid < 0) return run;
        run.exit_code = Wait(pid, master, &run.out);
        close(master);
        return run;
    }
    return RunPlayWhile(args, folder, std::string(), nullptr);
}

PlayRun RunPlayWhile(const std::vector<std::string>& args, const std::string& folder, const std::string& tmpdir,
                     const std::function<void(pid_t)>& meanwhile) {
    PlayRun run;
    const std::string out_path = folder + "/play.stdout";
    const std::string err_path = folder + "/play.stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || dup2(in, 0) < 0) _exit(125);
        Exec(args, folder, tmpdir);
    }
    if (pid < 0) return run;
    std::string unused;
    run.exit_code = Wait(pid, -1, &unused, meanwhile);
    run.out = test::ReadFile(out_path);
    run.err = test::ReadFile(err_path);
    run.json = nlohmann::json::parse(run.out, nullptr, false);
    return run;
}

std::string MakeTrack(const std::string& folder, const std::string& name, play::Container container, int rate,
                      int channels, int bits, int64_t frames, play::Signal signal, uint32_t seed) {
    const std::string path = folder + "/" + name;
    std::string error;
    const play::Bytes pcm = play::MakeSignal(signal, rate, channels, bits, frames, seed);
    if (!play::WriteAudioFile(path, container, rate, channels, bits, pcm, &error)) {
        ADD_FAILURE() << path << ": " << error;
    }
    return path;
}

std::string WriteMachine(const std::string& folder, const std::string& name, const std::string& pin_extra) {
    const std::string path = folder + "/" + name;
    std::string pin = R"("ranges": [{"max_channels": 8, "min_bits": 8, "max_bits": 32, "min_rate": 8000, "max_rate": 384000}])";
    if (!pin_extra.empty()) pin += ", " + pin_extra;
    test::WriteFile(path, R"({"devices": [{"path": "\\\\?\\sim#test#0001#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\wave",
        "friendly_name": "Test Speakers", "pins": [{)" + pin + "}]}]}");
    return path;
}

std::vector<int32_t> ReadSamples(const std::string& path) {
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return {};
    }
    std::vector<int32_t> samples(static_cast<size_t>(info.frames * info.channels));
    const sf_count_t got = sf_readf_int(file, samples.data(), info.frames);
    samples.resize(static_cast<size_t>(got * info.channels));
    sf_close(file);
    return samples;
}

std::vector<nlohmann::json> ReadJournal(const std::string& path) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(test::ReadFile(path));
    std::string line;
    while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line, nullptr, false));
    return lines;
}

}  // namespace playtest
