// zevlog simulate: a device on a pseudo-terminal, for trying download without one.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "cli/commands.h"

#ifdef ZEV_HAVE_SIM
#include "cli/interrupt.h"
#include "files/log_file.h"
#include "i18n/dictionary.h"
#include "log/log_image.h"
#include "log/sample_log.h"
#include "sim/device_sim.h"
#endif

namespace zev::cli {

#ifdef ZEV_HAVE_SIM

namespace {

// Simulate prints sim::kFaultHelp straight after this text, so it ends in an empty line. The
// defaults quoted here repeat the starting values in Simulate; change both together.
constexpr const char* kSimulateHelp =
    "Usage: zevlog simulate [--records N] [--newest N] [--from FILE.zev] [--advance K]\n"
    "                       [--pace BAUD] [--layout rising|reversed] [--fault SPEC]...\n"
    "                       [--lang pl|en]\n"
    "\n"
    "Answers as a ZEV device on a new pseudo-terminal, prints the terminal's path on\n"
    "standard output and serves until interrupted (Ctrl-C or SIGTERM) or until a\n"
    "vanish fault closes the terminal. Point zevlog download --port PATH at it.\n"
    "\n"
    "  --records N    records in the device's ring, 0..65535 (default 5000)\n"
    "  --newest N     number of the newest record (default 1234, or N if fewer)\n"
    "  --from FILE    serve the version text, the parameters and the records of an\n"
    "                 existing .zev file instead of generated ones\n"
    "  --advance K    the device has written K new records since: after its newest,\n"
    "                 wrapping after the last record, each a new event dated after\n"
    "                 the one before (the same K gives the same records every time);\n"
    "                 for trying zevlog download --new against a log downloaded before\n"
    "  --pace BAUD    send at the byte rate of a BAUD bit/s line (10 bits a byte); a\n"
    "                 reply starts once its request has arrived, as on a real line;\n"
    "                 default: as fast as the terminal takes it\n"
    "  --layout rising|reversed\n"
    "                 which records a page holds: rising (default) as below; reversed\n"
    "                 puts on page firstPage+j what rising puts on the last page but j\n"
    "  --lang pl|en   language of the messages (default from the environment)\n"
    "\n"
    "Page p holds the ring's records 9j+1 .. 9j+9, j = (p - firstPage) mod 65536\n"
    "(firstPage is 3 for generated logs; page numbers have 16 bits and wrap), each\n"
    "with marker, index and its 23 data bytes; places past the ring's end (the rest\n"
    "of a partial last page) and record numbers of 5000 or more are sent unmarked. A\n"
    "new request makes the device drop whatever it had not yet sent of an earlier\n"
    "reply.\n"
    "\n";

// The signal hook is a plain function pointer with no argument, so the running device is reached
// through this global. It is set only around Serve.
sim::DeviceSimulator* g_sim = nullptr;
// Runs inside the signal handler on POSIX, so whatever is added here must be async-signal-safe.
void StopSimulator() {
  if (g_sim) g_sim->RequestStop();
}

// The arguments come in pairs, so the last one alone is either an unknown option or an
// option without its value: which one is not told apart.
int BadArgument(const Args& args, std::size_t at) {
  // With three arguments and the bad one at index 2, 3 >= 3 holds and the message leaves both
  // causes open. At index 0 of two, 1 >= 2 fails and the option is called unknown.
  if (at + 1 >= args.size()) return UsageError("simulate", "unknown option or missing value: '" + args[at] + "'");
  return UsageError("simulate", "unknown option '" + args[at] + "'");
}

}  // namespace

// Checks the options, builds the image the device will serve, sets the device up, prints its path
// and then blocks in Serve until that returns. Nothing is opened or created before the whole
// command line has been accepted.
int Simulate(const Args& args) {
  const ArgsRead read = ReadArgs(args,
                                 {{"--help", false}, {"-h", false}, {"--records", true}, {"--newest", true},
                                  {"--from", true}, {"--advance", true}, {"--pace", true}, {"--layout", true}, {"--fault", true},
                                  {"--lang", true}},
                                 ArgSyntax::OptionsOnly);
  // The numbers are parsed as long long; the range checks below keep each one small enough for the
  // later casts to uint32_t to lose nothing.
  long long records = 5000;
  // Left empty until given, because its default depends on the record count, and --records may
  // come later on the command line.
  std::optional<long long> newest;
  long long pace = 0;
  long long advance = 0;
  sim::PageLayout layout = sim::PageLayout::Rising;
  std::vector<sim::FaultRule> faults;
  // The options are taken in their order: --help, or the first one that is wrong, ends
  // the command there, whatever follows.
  for (const OptionUse& option : read.parsed.inOrder) {
    const std::string& a = option.name;
    const std::string& v = option.value;
    if (a == "--help" || a == "-h") {
      WriteStdout(kSimulateHelp);
      WriteStdout(sim::kFaultHelp);
      return FinishStdout();
    }
    if (a == "--records") {
      // A repeated --records overwrites the earlier value, so the last one counts; --newest,
      // --advance, --pace and --layout behave the same way.
      if (!ParseNumber(v, 0, 65535, records)) return UsageError("simulate", "--records takes 0..65535");
    } else if (a == "--newest") {
      long long n = 0;
      if (!ParseNumber(v, 0, 65535, n)) return UsageError("simulate", "--newest takes 0..65535");
      newest = n;
    } else if (a == "--advance") {
      if (!ParseNumber(v, 0, 10'000'000, advance)) return UsageError("simulate", "--advance takes 0..10000000");
    } else if (a == "--pace") {
      if (!ParseNumber(v, 0, 4'000'000, pace)) return UsageError("simulate", "--pace takes a speed in bit/s");
    } else if (a == "--layout") {
      if (v == "rising") layout = sim::PageLayout::Rising;
      else if (v == "reversed") layout = sim::PageLayout::Reversed;
      else return UsageError("simulate", "--layout takes rising or reversed");
    } else if (a == "--fault") {
      std::string error;
      const auto rule = sim::ParseFault(v, error);
      if (!rule) return UsageError("simulate", "--fault: " + error);
      // Unlike the other options handled here, --fault adds up: each use appends one rule, and the
      // device gets them in command-line order.
      faults.push_back(*rule);
    }
  }
  // The reader's own error is looked at only now, so a bad value ahead of an unknown option is
  // reported first.
  if (read.error) return BadArgument(args, read.error->at);
  Dictionary dictionary;
  if (std::string error; !ApplyLanguageOption(read.parsed, dictionary, error)) return UsageError("simulate", error);
  LogImage image{};
  // With --from the image comes from the file. --records and --newest are still range-checked
  // above but have no effect on it.
  if (const auto from = read.parsed.Value("--from")) {
    if (const Text e = ReadLogFile(*from, image); !e.empty()) {
      PrintError(dictionary.Show(e));
      return kExitFile;
    }
  } else {
    const auto r = static_cast<std::uint32_t>(records);
    // Without --newest, 5000 records give min(1234, 5000) = 1234, 10 records give 10, and an empty
    // ring gives 0.
    image = MakeSampleLog(r, static_cast<std::uint32_t>(newest.value_or(std::min<long long>(1234, records))));
  }
  // Applies to a log read from a file as well as to a generated one, and comes before the device
  // is constructed from the image.
  sim::AdvanceRing(image, static_cast<std::uint32_t>(advance), 1);
  sim::DeviceSimulator device(image);
  std::string error;
  // Create reports through a plain string, not a Text, so its message is printed without going
  // through the dictionary.
  if (!device.Create(error)) {
    PrintError(error);
    return kExitFile;
  }
  // Pace, layout and faults are set before the path is printed, so a client that connects on
  // reading the path meets a device already configured.
  device.SetPace(static_cast<std::uint32_t>(pace));
  device.SetLayout(layout);
  for (const auto& f : faults) device.AddFault(f);
  // Whoever started the simulator reads the path here; it serves on even when nobody does.
  WriteStdout(device.SlavePath() + "\n");
  // Standard output to a pipe is buffered and Serve blocks, so without the flush a script waiting
  // for the path could wait until the simulator ends.
  std::fflush(stdout);
  // Set before the handlers are installed, so a signal that arrives at once already finds the
  // device to stop.
  g_sim = &device;
  {
    // The inner block ends the scope before g_sim is cleared and before the device is destroyed,
    // so the handler never holds a dangling pointer.
    SignalScope signals(StopSimulator);
    device.Serve();
  }
  g_sim = nullptr;
  // An interrupt is the normal way to end this command, so it returns kExitDone and not
  // kExitCancelled.
  return kExitDone;
}

#else  // no simulator on this platform

// Keeps the command linkable in builds without ZEV_HAVE_SIM; the arguments are ignored, so even
// --help gets this message.
int Simulate(const Args&) {
  PrintError("simulate needs POSIX pseudo-terminals and is not available here");
  return kExitUsage;
}

#endif

}  // namespace zev::cli
