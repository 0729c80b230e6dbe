// An interop library whose discovery answers come from the fuzz input: the
// entry list, the metadata and the reply to every information request. It
// records each request and each reply, so that the harness can check the
// catalogue against what the library actually said.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <deque>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "catalogue/InteropApi.h"

class FuzzedInterop final : public InteropApi {
 public:
  struct Request {
    std::string id;
    int32_t code;
    std::string reply;  // as a C string reads it: up to the first NUL; empty for null
  };

  explicit FuzzedInterop(FuzzedDataProvider& input) : input(input) {}

  const char* Initialize(KavrenMetadataBuf* metadata, int32_t, int32_t, bool) override {
    entryList = input.ConsumeBool() ? StructuredEntryList() : input.ConsumeRandomLengthString(4096);
    const size_t entries = EntryCount(entryList.c_str());
    for (size_t i = 0; i < entries; ++i) rates.push_back(Rate());
    metadata->blockCount = input.ConsumeIntegral<int32_t>();
    ratesGiven = input.ConsumeIntegralInRange<int>(0, 7) != 0;
    metadata->sampleRates = ratesGiven ? rates.data() : nullptr;
    return entryList.c_str();
  }

  const char* InfoRequest(const char* id, int32_t code) override {
    const int kind = input.ConsumeIntegralInRange<int>(0, 15);
    const char* reply;
    if (kind == 0) {
      reply = nullptr;  // breaks the library's promise; must not crash the host
    } else if (kind <= 7 && !replies.empty()) {
      // Reuse an earlier reply, so that keys, names and labels collide often.
      reply = replies[input.ConsumeIntegralInRange<size_t>(0, replies.size() - 1)].c_str();
    } else if (kind == 8) {
      replies.emplace_back(input.ConsumeIntegralInRange<size_t>(0, 70000), input.ConsumeIntegral<char>());
      reply = replies.back().c_str();
    } else {
      replies.push_back(input.ConsumeRandomLengthString(64));
      reply = replies.back().c_str();
    }
    requests.push_back({id, code, reply != nullptr ? std::string(reply) : std::string()});
    return reply;
  }

  bool Configure(bool, bool, bool, bool) override { return true; }
  void Start() override {}
  void Stop() override {}
  void Close() override {}
  bool PollData(KavrenFrameBuf*) override { return false; }

  // Entries of a list as the library defines them: every identifier that a
  // "|" closes, up to the first NUL.
  static std::vector<std::string> Entries(const char* list) {
    std::vector<std::string> entries;
    std::string current;
    for (const char* p = list; *p != '\0'; ++p) {
      if (*p == '|') {
        entries.push_back(current);
        current.clear();
      } else {
        current += *p;
      }
    }
    return entries;
  }

  std::string entryList;
  std::vector<double> rates;  // one per entry
  bool ratesGiven = false;
  std::vector<Request> requests;

 private:
  static size_t EntryCount(const char* list) { return Entries(list).size(); }

  // Ids from a few sensor keys, with and without "+", so that runs start,
  // end and come back.
  std::string StructuredEntryList() {
    static const char* const keys[] = {"", "S1", "S2", "S1+", "+", "S3"};
    std::string list;
    const int count = input.ConsumeIntegralInRange<int>(0, 300);
    for (int i = 0; i < count; ++i) {
      list += keys[input.ConsumeIntegralInRange<size_t>(0, std::size(keys) - 1)];
      if (input.ConsumeBool()) list += "+" + std::to_string(input.ConsumeIntegralInRange<int>(0, 3));
      list += '|';
    }
    return list;
  }

  double Rate() {
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: return input.ConsumeFloatingPoint<double>();  // any double, also huge or negative
      case 1: return std::numeric_limits<double>::quiet_NaN();
      case 2: return input.ConsumeBool() ? std::numeric_limits<double>::infinity()
                                         : -std::numeric_limits<double>::infinity();
      default: return 2148.148148148148;
    }
  }

  FuzzedDataProvider& input;
  // Replies handed out stay valid for the whole discovery.
  std::deque<std::string> replies;
};
