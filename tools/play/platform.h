// What quarrow-play needs from the machine it runs on beyond the plug-in's
// module record: on Linux the simulated machine (which description, where
// each render pin records and journals what it played, the message boxes the
// plug-in showed, the host executable's path). A Windows build would play on
// the real device and have none of the device's own record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace play::platform {

// Where one render pin of the machine leaves what it played.
struct PinCapture {
    std::string device_path;
    int pin = 0;
    std::string record;   // raw bytes, every instance one after another
    std::string journal;  // one JSON object per line
};

// Loads the machine described by `description` (empty: the default machine)
// and gives every render pin a record and a journal: its own where the
// description names them, else files in `folder`. Must run before any other
// call into the platform. False with a one-line reason naming the file.
bool SetUpMachine(const std::string& description, const std::string& folder, std::vector<PinCapture>* captures,
                  std::string* error);

// How many bytes each instance of the pin played, in the order they were
// created: where one instance's bytes end in the record and the next begin.
std::vector<uint64_t> InstanceBytes(const PinCapture& capture);

// The plug-in finds its INI file and trace log beside this path.
void SetHostExecutable(const std::string& path);

// Texts of the message boxes the plug-in showed since the last call.
std::vector<std::string> NewMessageBoxes();

}  // namespace play::platform
