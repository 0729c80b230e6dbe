/*
 * Turns a comma-separated fault request into a FaultSet and, separately, rewrites a system model
 * for the discovery faults in it. Parsing has no failure result: an item it can't read is noted in
 * the name and kept in the unknown list. The frame faults come out as plain counts that nothing
 * here acts on. The model is edited in place, replacement sensors first, then keys, then texts, so
 * that the later steps also reach the new sensors.
 */
#include "tools/simulator/Faults.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include "tools/simulator/Presets.h"
#include "tools/simulator/Settings.h"

namespace kavrensim {
namespace {

// `text` followed by a space and filler (no digits, "+" or "|") up to `bytes`.
std::string Padded(const std::string& text, size_t bytes) {
  std::string out = text;
  out.reserve(bytes);
  // Text already `bytes` long or longer comes back unchanged, without the space.
  if (out.size() < bytes) out += ' ';
  static const char kFiller[] = "abcdefghijklmnopqrstuvwxyz";
  for (size_t i = 0; out.size() < bytes; ++i) out += kFiller[i % 26];
  return out;
}

std::string PaddedKey(const std::string& key, size_t bytes) {
  std::string out = Padded(key, bytes);
  // This is where Padded put its space. The filler holds no "+", so the first "+" of an id still
  // ends its sensor key.
  if (out.size() > key.size()) out[key.size()] = '-';  // keep ids free of spaces
  return out;
}

bool ParseEvery(const std::string& arg, int64_t* every, int64_t most = kMaxFaultEvery) {
  if (arg.empty()) {
    *every = kDefaultFaultEvery;
    return true;
  }
  // Nine digits, at most 999999999, fit even a 32-bit long, so strtol can't overflow.
  if (arg.size() > 9) return false;
  for (char c : arg) {
    if (c < '0' || c > '9') return false;
  }
  *every = std::strtol(arg.c_str(), nullptr, 10);
  return *every >= 1 && *every <= most;
}

}  // namespace

FaultSet ParseFaults(const std::string& text) {
  FaultSet f;
  std::vector<std::string> understood;
  std::vector<std::string> ignored;
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    if (item.empty() || item == "none") continue;
    const size_t colon = item.find(':');
    const std::string head = item.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : item.substr(colon + 1);
    const bool hasArg = colon != std::string::npos;
    int64_t* every = head == "oversize"   ? &f.oversizeEvery
                     : head == "negative" ? &f.negativeEvery
                     : head == "novalues" ? &f.noValuesEvery
                                          : nullptr;
    if (every != nullptr && ParseEvery(arg, every)) {
      // Records the value in force, so a bare "oversize" is listed as "oversize:10".
      understood.push_back(head + ":" + std::to_string(*every));
    } else if (head == "queue" && hasArg && !arg.empty() && ParseEvery(arg, &f.queueFrames, kMaxQueueFrames)) {
      understood.push_back(head + ":" + std::to_string(f.queueFrames));
    } else if (head == "longtexts" && !hasArg) {
      f.longTexts = true;
      understood.push_back(head);
    } else if (head == "longids" && !hasArg) {
      f.longIds = true;
      understood.push_back(head);
    } else if (head == "entries4096" && !hasArg) {
      f.manyEntries = true;
      understood.push_back(head);
    } else {
      // ParseEvery stores a number before checking its range, so a rejected one has to be wiped
      // here or it would take effect.
      if (every != nullptr) *every = 0;
      if (head == "queue") f.queueFrames = 0;
      ignored.push_back(item);
    }
  }
  std::string name;
  for (const std::string& u : understood) name += (name.empty() ? "" : ",") + u;
  if (name.empty()) name = "none";
  for (const std::string& i : ignored) name += " (unknown fault \"" + i + "\" ignored)";
  f.name = name;
  f.unknown = ignored;
  return f;
}

void ApplyDiscoveryFaults(const FaultSet& faults, SystemModel& model) {
  if (!faults.manyEntries && !faults.longTexts && !faults.longIds) return;
  if (faults.manyEntries) {
    model.sensors.clear();
    model.entries.clear();
    AddQuivenSensors(model, kManyEntriesSensors);
  }
  if (faults.longIds) {
    for (SensorSpec& s : model.sensors) {
      const std::string longKey = PaddedKey(s.key, kLongTextBytes);
      for (EntrySpec& e : model.entries) {
        // The key must be the whole id or end at a "+": key "A1" matches "A1" and "A1+x" but not
        // "A10+x".
        if (e.id.compare(0, s.key.size(), s.key) == 0 && (e.id.size() == s.key.size() || e.id[s.key.size()] == '+')) {
          e.id = longKey + e.id.substr(s.key.size());
        }
      }
      // Replaced only after the entries, which are matched and cut by the old key.
      s.key = longKey;
    }
  }
  if (faults.longTexts) {
    for (SensorSpec& s : model.sensors) {
      s.name = Padded(s.name, kLongTextBytes);
      s.label = Padded(s.label, kLongTextBytes);
    }
    for (EntrySpec& e : model.entries) {
      e.channelName = Padded(e.channelName, kLongTextBytes);
      e.unit = Padded(e.unit, kLongTextBytes);
      e.deviceKey = Padded(e.deviceKey, kLongTextBytes);
    }
  }
  FinishModel(model);
}

}  // namespace kavrensim
