// A download against the simulator on a pseudo-terminal, for the tests of the
// download's behaviour.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/download.h"
#include "link/rs232.h"
#include "link_test_support.h"
#include "session/download_report.h"
#include "sim/device_sim.h"

namespace zev::test {

using Lines = std::vector<std::string>;
using sim::Command;
using sim::FaultKind;
using sim::FaultRule;

// The device's reply limits stay; the recovery waits shrink to 0.5 s ("2 s") and
// 1 s ("15 s") so that a silent device costs a few seconds, not 45.
inline LinkTimings FastTimings() {
  LinkTimings t;
  t.msPerWaitSecond = 250;
  t.shortWaitSeconds = 2;
  t.longWaitSeconds = 4;
  return t;
}

// A simulator on a pseudo-terminal with the port under test opened on its far end.
class SimDownload {
 public:
  explicit SimDownload(LogImage source, std::vector<FaultRule> faults = {}, std::uint32_t pace = 0,
                       sim::PageLayout layout = sim::PageLayout::Rising, std::int32_t baud = 9600)
      : device(std::move(source)) {
    std::string error;
    created = device.Create(error);
    EXPECT_TRUE(created) << error;
    for (const auto& f : faults) device.AddFault(f);
    device.SetPace(pace);
    device.SetLayout(layout);
    device.Start();
    EXPECT_EQ(port.Open(device.SlavePath()), PortResult::Ok) << port.LastErrorText();
    port.SetBaudRate(baud);
    port.Configure();
  }
  ~SimDownload() { device.Stop(); }

  // Runs the download; the warning its caller would show goes into host.warnings as
  // "UWAGA: " and its first line (the one technicians know; the rest names the port).
  DownloadOutcome Run(const LinkTimings& t = FastTimings(), const DownloadOptions& options = {}) {
    result = RunDownload(port, image, host, t, options);
    if (const auto warning = DownloadEndWarning(result, device.SlavePath(), ArrivalsShown::InTheTable)) {
      const std::string shown = host.dictionary.Show(*warning);
      host.warnings.push_back(std::string(host.dictionary.Translate("UWAGA")) + ": " + shown.substr(0, shown.find('\n')));
    }
    return result.outcome;
  }

  Lines PagesRequested() const {
    Lines out;
    for (const auto& r : device.Requests()) {
      if (r.command == Command::GetPage) out.push_back(std::to_string(r.parameter));
    }
    return out;
  }

  sim::DeviceSimulator device;
  bool created = false;
  SerialPort port;
  LogImage image{};
  RecordingHost host;
  DownloadResult result;
};

inline FaultRule Fault(FaultKind kind, Command command, int page = -1, int times = 1, int delayMs = 0, int at = 0,
                int value = 0) {
  FaultRule r;
  r.kind = kind;
  r.command = command;
  r.page = page;
  r.times = times;
  r.delayMs = delayMs;
  r.splitBytes = at;
  r.value = value;
  return r;
}

}  // namespace zev::test
