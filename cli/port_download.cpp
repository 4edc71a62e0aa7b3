/*
 * Runs one download over a serial port, from opening to closing, and turns its outcome into an
 * exit code. RunDownload drives the port and the terminal host together and fills the caller's
 * image; the result and the device text come back in a PortDownload.
 */
#include "cli/port_download.h"

#include "cli/interrupt.h"
#include "cli/terminal_host.h"
#include "link/rs232.h"
#include "session/download_report.h"

namespace zev::cli {
namespace {

// Done alone is not success: a result that is not Complete() gives kExitIncomplete. A vanished
// port counts as a connection failure while connecting or in handshake recovery, and as a
// communication failure in other phases.
int ExitCodeFor(const DownloadResult& result) {
  switch (result.outcome) {
    case DownloadOutcome::Done: return result.Complete() ? kExitDone : kExitIncomplete;
    case DownloadOutcome::NotOpen: return kExitConnection;
    case DownloadOutcome::HandshakeFailed: return kExitConnection;
    case DownloadOutcome::Cancelled: return kExitCancelled;
    case DownloadOutcome::CommunicationError: return kExitCommunication;
    case DownloadOutcome::PortVanished:
      return result.endedIn == DownloadPhase::Connecting || result.endedIn == DownloadPhase::HandshakeRecovery
                 ? kExitConnection
                 : kExitCommunication;
  }
  return kExitCommunication;
}

}  // namespace

PortDownload DownloadFrom(const Dictionary& dictionary, const std::string& portName, std::int32_t baud,
                          const DownloadOptions& options, LogImage& image, std::FILE* log, const std::string& logName,
                          ExitCode& exit, PlanSource prior) {
  PortDownload out;
  SerialPort port;
  // This return leaves `exit` untouched, so the caller has to look at openError.
  if (port.Open(portName) != PortResult::Ok) {
    out.openError = dictionary.Show(port.OpenFailure());
    return out;
  }
  port.SetBaudRate(baud);
  port.Configure();
  // Declared before the host, which is given its wake handle, and therefore destroyed after it; a
  // cancel during port.Close() is still only noted.
  SignalScope signals;
  TerminalHost host(dictionary, log, logName, StderrIsTerminal(), signals.Wake(), exit);
  host.SetPlanSource(std::move(prior));
  out.result = RunDownload(port, image, host, LinkTimings{}, options);
  host.EndProgress(out.result.outcome);
  port.Close();
  if (const auto warning = DownloadEndWarning(out.result, portName, ArrivalsShown::Nowhere)) host.Warn(*warning);
  out.device = host.Device();
  // The download's own ending comes before anything done after it.
  if (!out.result.Complete()) exit.Fail(ExitCodeFor(out.result));
  host.CloseLog();
  return out;
}

// The Polish text is the dictionary key: 1107 present of 1112 expected fills it as "1107 z 1112
// rekordów".
Text CountText(const RecordTally& tally) {
  return Text("%1 z %2 rekordów", {std::to_string(tally.present), std::to_string(tally.expected)});
}

}  // namespace zev::cli
