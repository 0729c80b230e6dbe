#include "tools/simulator/Presets.h"

#include <cstdlib>
#include <string>

namespace kavrensim {
namespace {

// The maker reports its rates as rounded decimals; the pacing uses the exact
// rates behind them (29 and 2 samples per channel in a 13.5 ms frame).
constexpr ExactRate kEmgRate{58000, 27};
constexpr double kEmgReported = 2148.148148148148;
constexpr ExactRate kAccRate{4000, 27};
constexpr double kAccReported = 148.1481481481481;
// 3.75 samples per frame: frames of 3 and 4 samples per channel.
constexpr ExactRate kForceRate{2500, 9};

constexpr const char* kSensorName = "Quiven EMG Sensor";
constexpr const char* kEmgDevice = "Quiven EMG";
constexpr const char* kAccDevice = "Quiven ACC";

double Reported(ExactRate r) { return static_cast<double>(r.num) / static_cast<double>(r.den); }

std::string SensorKey(int32_t number) { return "QVS-" + std::to_string(41000 + number); }

void AddEntry(SystemModel& m, std::string id, std::string channel, std::string unit, std::string device, ExactRate rate,
              double reported, SignalSource source) {
  m.entries.push_back(
      EntrySpec{std::move(id), std::move(channel), std::move(unit), std::move(device), rate, reported, source});
}

// Whole number in [lo, hi] after "name:", or -1.
int32_t ParseCount(const std::string& text, int32_t lo, int32_t hi) {
  if (text.empty() || text.size() > 9) return -1;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
  }
  const long v = std::strtol(text.c_str(), nullptr, 10);
  return v >= lo && v <= hi ? static_cast<int32_t>(v) : -1;
}

void BuildGrouping(SystemModel& m) {
  const ExactRate emg = kEmgRate;
  const ExactRate acc = kAccRate;
  m.sensors = {
      {"GRP-A", kSensorName, "1"},
      {"GRP-B", kSensorName, "2"},
      // Two keys with one name and label: they share an output wherever both occur.
      {"GRP-C", "Quiven Load Cell", "7"},
      {"GRP-D", "Quiven Load Cell", "7"},
  };
  using K = SignalKind;
  // Sensor A spans two devices; "ACC X" is its second entry whatever the device.
  AddEntry(m, "GRP-A+1", "EMG 1", "VOLTS", "Grouping EMG", emg, kEmgReported, {1, K::kEmg, 0});
  AddEntry(m, "GRP-A+2", "ACC X", "METERS_SECOND", "Grouping ACC", acc, kAccReported, {1, K::kAccel, 0});
  // Several "+": the sensor key ends at the first. "EMG 12" drops its number,
  // "EMG 1 2" only the last one.
  AddEntry(m, "GRP-B+1+x", "EMG 12", "VOLTS", "Grouping EMG", emg, kEmgReported, {2, K::kEmg, 0});
  // A second unit within one output: the output keeps the first.
  AddEntry(m, "GRP-B+2+y+z", "EMG 1 2", "MILLIVOLTS", "Grouping EMG", emg, kEmgReported, {2, K::kEmg, 1});
  // Sensor A comes back after B: a new run, counted from 1 again, joining A's
  // outputs, so "EMG 1.1" occurs twice in one output.
  AddEntry(m, "GRP-A+3", "EMG 5", "VOLTS", "Grouping EMG", emg, kEmgReported, {1, K::kEmg, 1});
  AddEntry(m, "GRP-A+4", "ACC Y", "METERS_SECOND", "Grouping ACC", acc, kAccReported, {1, K::kAccel, 1});
  // An entry without "+" is its own sensor key; its code-0 answer is the sensor name.
  AddEntry(m, "GRP-C", "Quiven Load Cell", "N", "Grouping AUX", kForceRate, Reported(kForceRate), {7, K::kForce, 0});
  // A second rate and unit within one device and output: the first ones stay.
  AddEntry(m, "GRP-D+1", "EMG 1a", "VOLTS", "Grouping AUX", emg, kEmgReported, {8, K::kEmg, 0});
  // Names that keep their last word: no space before the digits, trailing space.
  AddEntry(m, "GRP-D+2", "EMG1", "VOLTS", "Grouping EMG", emg, kEmgReported, {8, K::kEmg, 1});
  AddEntry(m, "GRP-D+3", "EMG ", "VOLTS", "Grouping EMG", emg, kEmgReported, {8, K::kEmg, 2});
}

}  // namespace

void AddQuivenSensors(SystemModel& m, int32_t count) {
  for (int32_t n = 1; n <= count; ++n) {
    const std::string key = SensorKey(n);
    m.sensors.push_back({key, kSensorName, std::to_string(n)});
    AddEntry(m, key + "+EMG", "EMG 1", "VOLTS", kEmgDevice, kEmgRate, kEmgReported, {n, SignalKind::kEmg, 0});
    const char* axes[] = {"X", "Y", "Z"};
    for (int32_t axis = 0; axis < 3; ++axis) {
      AddEntry(m, key + "+ACC." + axes[axis], std::string("ACC ") + axes[axis], "METERS_SECOND", kAccDevice, kAccRate,
               kAccReported, {n, SignalKind::kAccel, axis});
    }
  }
}

// `devices` host devices, each the size of the default system's EMG device:
// 16 sensors with one EMG channel.
void AddEmgDevices(SystemModel& m, int32_t devices) {
  constexpr int32_t kSensorsPerDevice = 16;
  for (int32_t d = 1; d <= devices; ++d) {
    const std::string device = std::string(kEmgDevice) + " " + std::to_string(d);
    for (int32_t s = 1; s <= kSensorsPerDevice; ++s) {
      const int32_t n = (d - 1) * kSensorsPerDevice + s;
      const std::string key = SensorKey(n);
      m.sensors.push_back({key, kSensorName, std::to_string(n)});
      AddEntry(m, key + "+EMG", "EMG 1", "VOLTS", device, kEmgRate, kEmgReported, {n, SignalKind::kEmg, 0});
    }
  }
}

SystemModel BuildPreset(const std::string& request) {
  SystemModel m;
  const std::string name = request.empty() ? "default" : request;
  const size_t colon = name.find(':');
  const std::string head = name.substr(0, colon);
  const std::string arg = colon == std::string::npos ? "" : name.substr(colon + 1);
  const bool hasArg = colon != std::string::npos;

  m.presetName = name;
  if (head == "default" && !hasArg) {
    AddQuivenSensors(m, 16);
  } else if (head == "small" && !hasArg) {
    AddQuivenSensors(m, 2);
  } else if (head == "grouping" && !hasArg) {
    BuildGrouping(m);
  } else if (head == "empty" && !hasArg) {
    // No sensors at all.
  } else if (head == "scale" && ParseCount(arg, 1, kMaxScaleSensors) > 0) {
    AddQuivenSensors(m, ParseCount(arg, 1, kMaxScaleSensors));
  } else if (head == "devices" && ParseCount(arg, 1, kMaxScaleSensors / 16) > 0) {
    AddEmgDevices(m, ParseCount(arg, 1, kMaxScaleSensors / 16));
  } else if (head == "block" && ParseCount(arg, 1, kMaxBlockCount) > 0) {
    m.blockCount = ParseCount(arg, 1, kMaxBlockCount);
    AddQuivenSensors(m, 16);
  } else {
    m.presetName = "default (unknown preset \"" + name + "\")";
    AddQuivenSensors(m, 16);
  }
  FinishModel(m);
  return m;
}

}  // namespace kavrensim
