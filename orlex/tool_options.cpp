// Parsing of the orlex program's command line.
// SPDX-License-Identifier: MIT
#include "orlex/tool_options.h"

#include <cstdlib>

namespace orlex::tool {
namespace {

// Turns the argument list into a ParsedCommandLine: the first argument picks the command, the rest
// are sorted into files and options, and rules that span several options are checked at the end.
// Parser holds the state of one run. Its option methods write into o_, put a message into failed_
// or set action_, and run() looks at these after each argument to go on, stop or answer help.
// Nothing is printed or opened here; an error leaves as text in the result.
constexpr unsigned kMaxThreads = 1024;

// The commands an option belongs to, as a bit set of Command values.
constexpr unsigned bit(Command c) {
  // The enum's order gives the bits: test 2, info 4, encode 8, decode 16. So kConvert is 24 and
  // kAll 30, and Command::none (bit 1) is in neither mask.
  return 1u << static_cast<unsigned>(c);
}
constexpr unsigned kConvert = bit(Command::encode) | bit(Command::decode);
constexpr unsigned kAll = kConvert | bit(Command::test) | bit(Command::info);

// Used both to recognise the command word and to name the command in error messages, so the two
// cannot drift apart. A new command needs a case here and a place in the list of command_of.
const char* command_name(Command c) {
  switch (c) {
    case Command::test:
      return "test";
    case Command::info:
      return "info";
    case Command::encode:
      return "encode";
    case Command::decode:
      return "decode";
    case Command::none:
      break;
  }
  return "";
}

Command command_of(const std::string& word) {
  // Command::none is left out of the list, so its empty name is never compared and an empty word
  // ends up as an unknown command.
  for (Command c : {Command::test, Command::info, Command::encode, Command::decode})
    if (word == command_name(c)) return c;
  return Command::none;
}

// A whole decimal number in [low, high]; false otherwise.
bool parse_number(const std::string& text, long low, long high, long& value) {
  // Nine digits at most, so the value stays below 1,000,000,000 and fits a 32-bit long: strtol
  // cannot overflow. The digit check below also turns away signs, spaces and tails such as "3x",
  // which strtol alone would accept.
  if (text.empty() || text.size() > 9) return false;
  for (char ch : text)
    if (ch < '0' || ch > '9') return false;
  value = std::strtol(text.c_str(), nullptr, 10);
  return value >= low && value <= high;
}

// Good for a single run(): o_, action_ and failed_ start at their defaults and are not reset. An
// empty failed_ means no error so far, so every failure must set a non-empty text.
class Parser {
 public:
  Parser(const std::vector<std::string>& args, int best_level)
      : args_(args), best_level_(best_level) {}

  ParsedCommandLine run() {
    size_t i = 0;
    // Before the command: only --help and --version.
    if (i < args_.size() && (args_[i] == "--help" || args_[i] == "-h" || args_[i] == "help"))
      return with(ParsedCommandLine::Action::help);
    // This and the help check test the size first because the list may still be empty; that case
    // gets its own error just below, before args_[i] is read unguarded.
    if (i < args_.size() && args_[i] == "--version")
      return with(ParsedCommandLine::Action::version);
    if (args_.empty()) return error("no command given");
    o_.command = command_of(args_[i]);
    if (o_.command == Command::none) return error("unknown command '" + args_[i] + "'");
    bool options_ended = false;
    // i goes by reference to the option methods, which move it forward when an option takes the
    // next argument as its value; the loop then continues after that value.
    for (i = 1; i < args_.size() && failed_.empty(); ++i) {
      const std::string& a = args_[i];
      // A lone "-" and an empty argument count as files, and the empty test must come before a[0]
      // is looked at. After "--" everything is a file, even "-b.wav" or a second "--".
      if (options_ended || a == "-" || a.empty() || a[0] != '-') {
        o_.files.push_back(a);
      } else if (a == "--") {
        options_ended = true;
      } else if (a.rfind("--", 0) == 0) {
        if (!long_option(a, i)) break;
        // Help and version return at once, so "test -h" succeeds although it names no file.
        // Arguments are judged left to right: an error before --help wins, one after it is never
        // reached.
        if (action_ != ParsedCommandLine::Action::run) return with(action_);
      } else {
        short_options(a, i);
        if (action_ != ParsedCommandLine::Action::run) return with(action_);
      }
    }
    if (!failed_.empty()) return error(failed_);
    // Only now, as options and files may come in any order and a conflict shows only when all are
    // known.
    check_combinations();
    if (!failed_.empty()) return error(failed_);
    return with(ParsedCommandLine::Action::run);
  }

 private:
  ParsedCommandLine with(ParsedCommandLine::Action action) {
    ParsedCommandLine p;
    p.action = action;
    // For help and version these are just the options gathered up to that point.
    p.options = o_;
    return p;
  }

  ParsedCommandLine error(const std::string& text) {
    ParsedCommandLine p;
    p.action = ParsedCommandLine::Action::usage_error;
    p.error = text;
    return p;
  }

  // Whether the option `name` belongs to the command; records the error when not.
  bool allowed(const std::string& name, unsigned commands) {
    if (commands & bit(o_.command)) return true;
    failed_ = "option " + name + " is not one of '" + command_name(o_.command) + "'";
    return false;
  }

  // The value of an option: the rest of its argument, or the next argument.
  bool take_value(const std::string& name, const std::string& attached, size_t& i,
                  std::string& value) {
    // An empty attached text means there was none: "-j3" arrives with "3", "-j 8" with nothing and
    // so takes "8" from the list.
    if (!attached.empty()) {
      value = attached;
      return true;
    }
    if (i + 1 >= args_.size()) {
      failed_ = "option " + name + " needs a value";
      return false;
    }
    // The next argument is taken whatever it looks like, so "-o -" can name standard output, and
    // "--level -1" fails on the number rather than on a missing value.
    value = args_[++i];
    return true;
  }

  void set_threads(const std::string& text) {
    long n = 0;
    // Zero is refused because threads == 0 already stands for the default.
    if (!parse_number(text, 1, kMaxThreads, n))
      failed_ = "-j takes a number of threads from 1 to " + std::to_string(kMaxThreads);
    else
      o_.threads = static_cast<unsigned>(n);
  }

  void set_level(const std::string& text) {
    long n = 0;
    if (!parse_number(text, 0, best_level_, n))
      failed_ = "--level takes a level from 0 to " + std::to_string(best_level_);
    else
      o_.level = static_cast<int>(n);
  }

  bool long_option(const std::string& a, size_t& i) {
    // Split at the first '=' only, so "--output=a=b" gives the value "a=b". Without any '=', eq is
    // npos and substr returns the whole argument as the name.
    const size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    const std::string attached = eq == std::string::npos ? "" : a.substr(eq + 1);
    // Must be caught before take_value, which would read the empty text as no attached value and
    // swallow the next argument: "--level= a.wav" would try "a.wav" as the level.
    if (eq != std::string::npos && attached.empty()) {
      failed_ = "option " + name + " needs a value";
      return false;
    }
    // For options without a value: the field is set only if no "=value" was attached and the
    // command accepts the option; otherwise failed_ is set and the field keeps its value.
    const auto flag = [&](bool& field, unsigned commands) {
      if (eq != std::string::npos) {
        failed_ = "option " + name + " takes no value";
      } else if (allowed(name, commands)) {
        field = true;
      }
    };
    std::string value;
    if (name == "--help") {
      action_ = ParsedCommandLine::Action::help;
    } else if (name == "--version") {
      action_ = ParsedCommandLine::Action::version;
    } else if (name == "--quiet") {
      flag(o_.quiet, kAll);
    } else if (name == "--recursive") {
      flag(o_.recursive, kAll);
    } else if (name == "--json") {
      flag(o_.json, bit(Command::info));
    } else if (name == "--force") {
      flag(o_.force, kConvert);
    } else if (name == "--verify") {
      flag(o_.verify, kConvert);
    } else if (name == "--delete-input") {
      flag(o_.delete_input, kConvert);
    } else if (name == "--decode-through-errors") {
      flag(o_.through_errors, bit(Command::decode));
    } else if (name == "--plain-header") {
      flag(o_.plain_header, bit(Command::encode));
    } else if (name == "--fast") {
      flag(o_.fast, bit(Command::encode));
    } else if (name == "--best") {
      // A local stands in for the field, so the level changes only when flag accepted the option.
      // Of --best and --level, the later one on the line wins.
      bool best = false;
      flag(best, bit(Command::encode));
      if (best) o_.level = best_level_;
    } else if (name == "--level") {
      // The command is checked before the value is fetched, so an option foreign to the command is
      // reported as such, even when its value is missing too.
      if (allowed(name, bit(Command::encode)) && take_value(name, attached, i, value))
        set_level(value);
    } else if (name == "--threads") {
      if (allowed(name, kConvert | bit(Command::test)) && take_value(name, attached, i, value))
        set_threads(value);
    } else if (name == "--skip" || name == "--until") {
      if (allowed(name, bit(Command::decode)) && take_value(name, attached, i, value)) {
        const bool until = name == "--until";
        std::optional<TimePoint> point = parse_time_point(value, until);
        if (!point)
          failed_ = name + " takes a sample count or [[hh:]mm:]ss[.sss]" +
                    (until ? ", or either after + or -" : "");
        (until ? o_.until : o_.skip) = point;
      }
    } else if (name == "--output") {
      if (allowed(name, kConvert)) take_value(name, attached, i, o_.output);
    } else if (name == "--folder") {
      if (allowed(name, kConvert)) take_value(name, attached, i, o_.folder);
    } else {
      failed_ = "unknown option " + name;
    }
    return failed_.empty();
  }

  // A cluster of one-letter options ("-rfq"); -o, -d and -j take the rest of it or the next
  // argument as their value.
  void short_options(const std::string& a, size_t& i) {
    // Starts at 1 to pass the dash. In "-rj4", r sets a flag, then j gets the rest "4" as its
    // value and ends the cluster; a letter that takes a value must therefore come last.
    for (size_t k = 1; k < a.size() && failed_.empty(); ++k) {
      const char c = a[k];
      const std::string name = std::string("-") + c;
      const std::string rest = a.substr(k + 1);
      std::string value;
      switch (c) {
        case 'h':
          action_ = ParsedCommandLine::Action::help;
          return;
        // q and r need no allowed() call, being valid for every command.
        case 'q':
          o_.quiet = true;
          break;
        case 'r':
          o_.recursive = true;
          break;
        case 'f':
          if (allowed(name, kConvert)) o_.force = true;
          break;
        case 'F':
          if (allowed(name, bit(Command::decode))) o_.through_errors = true;
          break;
        case 'j':
          if (allowed(name, kConvert | bit(Command::test)) && take_value(name, rest, i, value))
            set_threads(value);
          return;
        case 'o':
          if (allowed(name, kConvert)) take_value(name, rest, i, o_.output);
          return;
        case 'd':
          if (allowed(name, kConvert)) take_value(name, rest, i, o_.folder);
          return;
        default:
          failed_ = "unknown option " + name;
          return;
      }
    }
  }

  void check_combinations() {
    // Has to run before the tests of o_.verify below, so that --delete-input alone also brings the
    // limits of --verify, such as no --skip or --until.
    o_.verify = o_.verify || o_.delete_input;  // an input goes only after a verified output
    size_t standard_inputs = 0;
    for (const std::string& f : o_.files) standard_inputs += f == "-";
    // The first rule that matches gives the message, so the narrower --delete-input cases stand
    // before the general --verify ones.
    if (o_.files.empty()) {
      failed_ = "no input files";
    } else if (standard_inputs > 1) {
      failed_ = "standard input ('-') can be read only once";
    } else if (!o_.output.empty() && !o_.folder.empty()) {
      // Past this test at most one of output and folder is set.
      failed_ = "-o and -d exclude each other";
    } else if (!o_.output.empty() && (o_.files.size() > 1 || o_.recursive)) {
      // Even one argument is refused with -r, since a folder can yield many inputs for the one
      // output.
      failed_ = "-o takes a single input file";
    } else if (standard_inputs && !o_.folder.empty()) {
      failed_ = "-d needs named inputs: standard input has no name to give its output";
    } else if (o_.delete_input && o_.plain_header) {
      failed_ =
          "--delete-input cannot go with --plain-header: the chunks a plain header drops "
          "would be lost with the input";
    } else if (o_.delete_input && standard_inputs) {
      failed_ = "--delete-input cannot delete standard input";
    } else if (o_.verify && (o_.skip || o_.until)) {
      failed_ = "--verify checks whole files, not a range of --skip and --until";
    } else if (o_.verify && (standard_inputs || o_.output == "-")) {
      failed_ = "--verify needs files on both sides, not standard input or output";
    }
  }

  // A reference, not a copy: the caller's vector must outlive the Parser, as it does in
  // parse_tool_command_line.
  const std::vector<std::string>& args_;
  const int best_level_;
  ToolOptions o_;
  ParsedCommandLine::Action action_ = ParsedCommandLine::Action::run;
  std::string failed_;
};

}  // namespace

ParsedCommandLine parse_tool_command_line(const std::vector<std::string>& args, int best_level) {
  return Parser(args, best_level).run();
}

// Written by hand apart from the parser: a new option, a changed default or another kMaxThreads
// must be carried over here too. The raw string starts right after its opening parenthesis, so
// there is no blank first line.
std::string usage_text() {
  return R"(Usage: orlex COMMAND [OPTIONS] FILE...

Commands:
  test FILE...      decode every .orlex file in full and check every block; writes nothing
  info FILE...      show what an .orlex file holds, without decoding it
  encode FILE...    WAV files to .orlex files (each beside its input unless -o or -d)
  decode FILE...    .orlex files to WAV files

Options:
  -o, --output PATH    the output of a single input ('-': standard output)
  -d, --folder FOLDER  put the outputs into FOLDER (with -r, the folder tree is kept)
  -f, --force          replace outputs that exist
  -r, --recursive      take the .wav (encode) or .orlex (other commands) files of folders
  -j, --threads N      worker threads, 1 to 1024 (default: every hardware thread)
  --fast               encode in the fast layout
  --plain-header       encode any 16-bit stereo PCM WAV layout: samples kept exactly, a plain
                       header written (the file's LIST chunk kept, its other chunks moved
                       behind the data, filler dropped and told)
  --level N, --best    encoder level (0, the default: the same bytes as the encoder program)
  --verify             compare each new output, decoded again, before it takes its place
  --delete-input       remove each input once its output is verified and on disk
                       (implies --verify; both need regular files on both sides)
  -F, --decode-through-errors
                       keep a damaged decode, its damaged blocks zero-filled (by
                       default a damaged input leaves no output)
  --skip=T, --until=T  decode only a range: T is a sample count or [[hh:]mm:]ss[.sss];
                       --until=+T counts from the skip point, --until=-T from the end
  --json               info as JSON
  -q, --quiet          no progress line
  -h, --help           this text
  --version            the version

A FILE of '-' is standard input; its output goes to standard output unless -o names a file.
Exit status: 0 all done, 1 a file failed or is damaged, 2 a usage error.
)";
}

}  // namespace orlex::tool
