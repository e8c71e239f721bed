// A short conversation with the sound server (PulseAudio or pipewire-pulse): is it there, and which
// input and which output does it use by default. Blocking; call it from a worker thread.
#pragma once

#include <string>
#include <vector>

namespace brimloft::host {

struct PulseDevices {
    bool reachable = false;
    std::string error;                 // why the server could not be reached
    std::string defaultSource;         // the microphone; empty when there is none
    std::string defaultSink;           // whose monitor carries the system's audio; empty when none
    std::vector<std::string> sources;  // every input the server has, monitors included
};

// Asks the server named by the environment (PULSE_SERVER, or the user's default); gives up after
// about two seconds.
PulseDevices probePulse();

}  // namespace brimloft::host
