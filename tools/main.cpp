// orvane: command-line tool for Orvane T2 cameras.
//
//   orvane [--virtual] [--device N] COMMAND [options] [operands]
//
// The table below is the whole command set; each entry names its operands,
// its options and the function that runs it.
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"

namespace orvane::cli {
namespace {

// A null value makes the option a flag, and ParseArguments then rejects "--name=value" for it.
struct Option {
  const char* name;   // without the leading dashes
  const char* value;  // placeholder of the value, nullptr for a flag
  const char* help;
};

// minOperands and maxOperands bound the operand count that Main checks after parsing; a
// rawArguments command instead gets every argument after its name, untouched, in args.raw.
struct Command {
  const char* name;
  const char* operands;  // usage text of the operands
  const char* summary;
  std::vector<Option> options;
  size_t minOperands;
  size_t maxOperands;
  int (*run)(const GlobalOptions&, const Args&);
  bool rawArguments;  // the command parses its arguments itself
};

// Accepted both before the command name and among its options; SetGlobal applies virtual and
// device, while ParseArguments handles help itself.
const std::vector<Option> kGlobalOptions = {
    {"virtual", nullptr, "start an in-process virtual camera when no camera is attached"},
    {"device", "N", "select camera number N (from 0; default: the only one attached, or 0)"},
    {"help", nullptr, "show help"},
};

// Shared by snap, record and view through With.
const std::vector<Option> kCaptureOptions = {
    {"depth", "BITS", "sample depth, 8 or 16"},
    {"exposure", "MS", "exposure time in milliseconds (steps of 0.1)"},
    {"gain", "N", "global gain, within the camera's range (see info)"},
    {"mirror", "WHICH", "mirroring: none, h, v or hv"},
};

// own is taken by value and returned, so each table entry gets its own combined list, with the
// command's options listed before the shared ones.
std::vector<Option> With(std::vector<Option> own, const std::vector<Option>& more) {
  own.insert(own.end(), more.begin(), more.end());
  return own;
}

// Built on the first call and kept for the program's life, so the pointers FindCommand returns
// into it stay valid.
const std::vector<Command>& Commands() {
  static const std::vector<Command> table = {
      {"list", "", "list attached cameras and their names", {}, 0, 0, CmdList, false},
      {"info", "", "show the selected camera's size, ranges and settings", {}, 0, 0, CmdInfo, false},
      {"snap", "FILE",
       "take one frame and save it (format from the extension: .bmp .raw .jpg .png .tif)",
       With({{"format", "FMT", "bmp, raw, jpeg, jpeg-medium, jpeg-low, png or tiff"}},
            kCaptureOptions),
       1, 1, CmdSnap, false},
      {"record", "FILE",
       "record an uncompressed AVI, showing progress; Ctrl-C finishes early",
       With({{"duration", "SECONDS", "length from the first frame (default 5; 0: until Ctrl-C)"},
             {"quiet", nullptr, "no progress line"}},
            kCaptureOptions),
       1, 1, CmdRecord, false},
      {"view", "",
       "live view in a window; keys change exposure, gain and mirroring, save snapshots and "
       "recordings",
       With({{"scale", "N", "window N times the image size (default 1)"},
             {"out", "DIR", "folder for snapshots and recordings (default: current)"}},
            kCaptureOptions),
       0, 0, CmdView, false},
      {"regs", "read|write fpga|sensor|rom ADDR [VALUE|COUNT]",
       "read or write camera registers (FPGA byte registers, sensor registers, ROM bytes)",
       {}, 3, 4, CmdRegs, false},
      {"settings", "analog|image|format",
       "open a settings dialog of the camera (needs a display); changes apply at once",
       {}, 1, 1, CmdSettings, false},
      {"emulate", "[host options]",
       "host virtual cameras in the foreground until Ctrl-C (see 'orvane emulate --help')", {}, 0,
       0, CmdEmulate, true},
  };
  return table;
}

// Pads "--name VALUE" to 20 columns so the help texts line up; a longer entry pushes its text to
// the right.
void PrintOptions(FILE* out, const std::vector<Option>& options) {
  for (const auto& o : options) {
    std::string left = std::string("--") + o.name;
    if (o.value) left += std::string(" ") + o.value;
    std::fprintf(out, "  %-20s %s\n", left.c_str(), o.help);
  }
}

void PrintMainHelp(FILE* out) {
  std::fprintf(out,
               "Usage: orvane [global options] COMMAND [options]\n"
               "Command-line tool for Orvane T2 cameras.\n\nCommands:\n");
  for (const auto& c : Commands()) std::fprintf(out, "  %-9s %s\n", c.name, c.summary);
  std::fprintf(out, "\nGlobal options:\n");
  PrintOptions(out, kGlobalOptions);
  std::fprintf(out,
               "\n'orvane COMMAND --help' describes a command. Exit status: 0 success, "
               "1 failure, 2 usage error.\n");
}

// The summary gets a capital first letter and a closing period; " [options]" is left out when the
// command has none, and the space when it has no operands, giving "Usage: orvane [global options]
// list".
void PrintCommandHelp(FILE* out, const Command& c) {
  std::string summary = c.summary;
  summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  std::fprintf(out, "Usage: orvane [global options] %s%s%s%s\n%s.\n", c.name,
               c.options.empty() ? "" : " [options]", *c.operands ? " " : "", c.operands,
               summary.c_str());
  if (!c.options.empty()) {
    std::fprintf(out, "\nOptions:\n");
    PrintOptions(out, c.options);
  }
  std::fprintf(out, "\nGlobal options:\n");
  PrintOptions(out, kGlobalOptions);
}

const Command* FindCommand(const std::string& name) {
  for (const auto& c : Commands())
    if (name == c.name) return &c;
  return nullptr;
}

const Option* FindOption(const std::vector<Option>& options, const std::string& name) {
  for (const auto& o : options)
    if (name == o.name) return &o;
  return nullptr;
}

// Applies a global option; false when the value is bad.
bool SetGlobal(GlobalOptions* g, const std::string& name, const std::string& value) {
  // virtual is a flag and ignores value; device accepts 0 to 31, so "--device 32" or "--device x"
  // returns false and becomes a usage error.
  if (name == "virtual") {
    g->useVirtual = true;
  } else if (name == "device") {
    const auto n = ParseInteger(value, 0, 31);
    if (!n) return false;
    g->device = static_cast<int>(*n);
  }
  return true;
}

// Parses argv[i..] as options of `command` (nullptr: before the command,
// where only global options are allowed). Stops at the first operand when
// command is nullptr. Returns kExitOk or a usage error.
int ParseArguments(int argc, char** argv, int* i, const Command* command, GlobalOptions* globals,
                   Args* args, bool* help) {
  // *i advances in place so the caller carries on where parsing stopped; before the command, the
  // loop leaves *i on the command name.
  for (; *i < argc; ++*i) {
    std::string arg = argv[*i];
    if (arg == "-h") arg = "--help";
    // Anything shorter than three characters or not starting with "--" counts as an operand, so
    // "-", "--" and "-x" all do.
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      if (command == nullptr) return kExitOk;
      args->operands.push_back(arg);
      continue;
    }
    std::string name = arg.substr(2);
    std::string value;
    bool inlineValue = false;
    // Splits at the first '=', so "--exposure=1=2" gives the value "1=2".
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      inlineValue = true;
    }
    const Option* global = FindOption(kGlobalOptions, name);
    const Option* own = command ? FindOption(command->options, name) : nullptr;
    // A command's own option shadows a global option of the same name.
    const Option* option = own ? own : global;
    if (option == nullptr)
      return UsageError("unknown option --" + name + (command ? std::string(" for ") + command->name : ""));
    // Without '=', the next argument is taken as the value even if it starts with "--".
    if (option->value && !inlineValue) {
      if (*i + 1 >= argc) return UsageError("--" + name + " needs a value");
      value = argv[++*i];
    } else if (!option->value && inlineValue) {
      return UsageError("--" + name + " takes no value");
    }
    // Parsing goes on after help, so a later unknown option still ends with a usage error.
    if (name == "help") {
      *help = true;
    } else if (own) {
      // A repeated option keeps the last value.
      args->options[name] = value;
    } else if (!SetGlobal(globals, name, value)) {
      return UsageError("bad value for --" + name + ": " + value);
    }
  }
  return kExitOk;
}

int Main(int argc, char** argv) {
  // Past a file size limit a write fails with "File too large" and the file
  // it would have replaced stays; the signal would end the tool instead.
  std::signal(SIGXFSZ, SIG_IGN);
  GlobalOptions globals;
  Args args;
  bool help = false;
  int i = 1;
  // First pass: only global options, stopping at the command name.
  if (const int rc = ParseArguments(argc, argv, &i, nullptr, &globals, &args, &help); rc != kExitOk)
    return rc;
  // With no command, "--help" prints to stdout and succeeds; bare "orvane" prints to stderr as a
  // usage error.
  if (i >= argc) {
    PrintMainHelp(help ? stdout : stderr);
    return help ? kExitOk : kExitUsage;
  }
  std::string name = argv[i++];
  // "orvane help snap" acts like "orvane snap --help"; i is left on the topic and the rest is
  // never parsed.
  if (name == "help") {
    if (i >= argc) {
      PrintMainHelp(stdout);
      return kExitOk;
    }
    name = argv[i];
    help = true;
  }
  const Command* command = FindCommand(name);
  if (command == nullptr) {
    // The return value of UsageError is not used; the exit code is set here directly.
    UsageError("unknown command '" + name + "'");
    PrintMainHelp(stderr);
    return kExitUsage;
  }
  // Global options given before the command still apply; "--help" is appended so that "orvane help
  // emulate" reaches the command's own help.
  if (command->rawArguments) {
    for (int k = i; k < argc; ++k) args.raw.emplace_back(argv[k]);
    if (help) args.raw.emplace_back("--help");
    return command->run(globals, args);
  }
  // When help was already requested, the command's arguments are not parsed, so bad ones cannot
  // block the help text.
  if (!help) {
    if (const int rc = ParseArguments(argc, argv, &i, command, &globals, &args, &help); rc != kExitOk)
      return rc;
  }
  if (help) {
    PrintCommandHelp(stdout, *command);
    return kExitOk;
  }
  // After this check each command may index its operands up to minOperands without testing the
  // size, as CmdSnap does with operands[0].
  if (args.operands.size() < command->minOperands || args.operands.size() > command->maxOperands) {
    UsageError(std::string("wrong number of operands for ") + command->name);
    PrintCommandHelp(stderr, *command);
    return kExitUsage;
  }
  return command->run(globals, args);
}

}  // namespace
}  // namespace orvane::cli

// Forwards to Main, whose return value is the process exit status.
int main(int argc, char** argv) { return orvane::cli::Main(argc, argv); }
