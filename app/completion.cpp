/*
 * Builds two completion scripts as text, one for bash and one for zsh, from the rows of
 * OptionTable, so an option added to the table is offered by both without a change here. A row's
 * kind of value picks what is completed after it, and kValueWords adds fixed words for some names.
 * The bash script matches the previous word against case patterns that the helpers join; zsh gets
 * one spec per option and leaves the matching to _arguments. Font names are asked of fc-list when
 * the user completes, not when the text is built.
 */
#include "app/completion.h"

#include <cstring>
#include <string>
#include <vector>

#include "app/option_values.h"
#include "app/options.h"

namespace {

// The words an option's value is one of, where the table's kind of value says only "text".
// They are the ones the option's reader takes.
struct ValueWords {
  // Spelled as in the option table, without the leading dash, which is added when the script text
  // is formed.
  const char* option;
  // Separated by spaces. The list is pasted between single quotes in both scripts and inside
  // parentheses for zsh, so a word must hold none of these characters.
  const char* words;
};
constexpr ValueWords kValueWords[] = {{"deint", "auto on off"}, {"fcolbk", "tp"},
                                      {"pick", "exact best"},    {"fstyle", "box outline shadow plain"},
                                      {"fpos", "br bl tr tl"},   {"fsize", "auto"}};

// Null sends the caller back to the option's kind of value. An entry of kValueWords whose name is
// not in the option table is never found, so a renamed option needs its entry renamed too.
const char* WordsOf(const OptionSpec& option) {
  for (const ValueWords& entry : kValueWords) {
    if (std::strcmp(entry.option, option.name) == 0) return entry.words;
  }
  return nullptr;
}

std::string FormatWords() {
  std::string words;
  for (const OutputFormat format : kWrittenFormats) words += std::string(words.empty() ? "" : " ") + ExtensionOf(format);
  return words;
}

// "-a|-b" of the options whose value is completed alike.
std::string Pattern(bool (*matches)(const OptionSpec&)) {
  // The result stands as the pattern of a bash case arm, so at least one option has to match: an
  // empty pattern would be a syntax error that spoils the whole script.
  std::string pattern;
  for (const OptionSpec& option : OptionTable()) {
    if (matches(option)) pattern += std::string(pattern.empty() ? "" : "|") + "-" + option.name;
  }
  return pattern;
}

// Options whose value has to be typed by hand. Their bash arm returns with no replies, which keeps
// file names from being offered. An option with an optional text value is left out, so that what
// follows it can still complete as an option or a file.
bool TakesTypedText(const OptionSpec& option) {
  return option.argument == ArgumentKind::Required && option.completion == ValueKind::Text && WordsOf(option) == nullptr;
}

// The first clause of an option's meaning, for zsh's one-line descriptions, with the characters
// that close a description or a quoted word escaped.
std::string ZshDescription(const char* meaning) {
  std::string text = meaning;
  // "width in pixels (0: auto)" is cut at the parenthesis to "width in pixels ", and the loop
  // below then drops the space left at the end.
  const size_t end = text.find_first_of(";(");
  if (end != std::string::npos) text.erase(end);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  std::string out;
  for (const char c : text) {
    if (c == '\'') {
      // The whole spec stands in single quotes, where no escape works: the quote is closed, an
      // escaped one added and the quoting reopened, so "it's" becomes "it'\''s".
      out += "'\\''";
    } else {
      if (c == '[' || c == ']' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out;
}

// The label of a value as zsh shows it above the matches: N[*] as N*, [PREFIX] as PREFIX.
std::string ZshMessage(const char* label) {
  std::string text;
  for (const char* c = label; *c != '\0'; ++c) {
    // A colon has to go because _arguments parts the fields of a spec at colons; one left in the
    // label would end the message early and turn its rest into the action.
    if (*c != '[' && *c != ']' && *c != ':') text += *c;
  }
  return text;
}

// zsh's action for a value that is one of the words.
std::string Parenthesised(const std::string& words) {
  std::string text = "(";
  text += words;
  text += ')';
  return text;
}

std::string ZshAction(const OptionSpec& option) {
  // The fixed words win over the kind of value, so the switch is reached only by options without
  // an entry in kValueWords.
  if (const char* words = WordsOf(option)) return Parenthesised(words);
  switch (option.completion) {
    case ValueKind::File:
      return "_files";
    case ValueKind::Folder:
      return "_files -/";
    case ValueKind::Format:
      return Parenthesised(FormatWords());
    case ValueKind::Font:
      return "_framesheet_fonts";
    case ValueKind::None:
    case ValueKind::Text:
      break;
  }
  // To _arguments a single space as the action means that a value is expected but none can be
  // suggested: it shows the message and lists no matches.
  return " ";
}

}  // namespace

std::string BashCompletionText() {
  std::string options;
  for (const OptionSpec& option : OptionTable()) options += std::string("-") + option.name + " ";
  options += "--help --version";
  std::string words;
  for (const OptionSpec& option : OptionTable()) {
    // Each option with fixed words gets an arm of its own. Bash takes the first arm that matches,
    // and these come after the arms for files, folders, formats and fonts, so an entry for an
    // option of those kinds would have no effect here.
    if (const char* list = WordsOf(option)) words += std::string("    -") + option.name + ") _framesheet_words '" + list + "'; return ;;\n";
  }
  // In the script, _framesheet_typed assigns cur and prev, which are locals of _framesheet seen
  // through bash's dynamic scoping, so it must run before _framesheet_reply reads prev.
  // _framesheet_word is shared as well: whole saves it before the last piece is unquoted over it.
  // For "-o a:b" bash passes the pieces "a", ":" and "b"; they are joined to "a:b" and completed
  // to, say, "a:bc". The piece is "b", so before is "a:" and the reply is cut to "bc"; uncut, the
  // line would read "a:a:bc".
  return std::string("# bash completion for framesheet\n"
         "# The word being completed as the shell reads it: an opening quote left out, a backslash\n"
         "# taken for the character after it.\n"
         "_framesheet_unquote() {\n"
         "  local text=$1 i\n"
         "  _framesheet_word=\n"
         "  case $text in\n"
         "    \\\"* | \\'*) _framesheet_word=${text:1} ;;\n"
         "    *)\n"
         "      for ((i = 0; i < ${#text}; i++)); do\n"
         "        [[ ${text:i:1} == \\\\ ]] && ((i++))\n"
         "        _framesheet_word+=${text:i:1}\n"
         "      done ;;\n"
         "  esac\n"
         "}\n"
         "# Names of files (-f) or folders (-d), one reply each; the shell quotes them.\n"
         "_framesheet_names() {\n"
         "  mapfile -t COMPREPLY < <(compgen \"$1\" -- \"$_framesheet_word\")\n"
         "  compopt -o filenames 2>/dev/null\n"
         "}\n"
         "_framesheet_words() {\n"
         "  mapfile -t COMPREPLY < <(compgen -W \"$1\" -- \"$_framesheet_word\")\n"
         "}\n"
         "_framesheet_fonts() {\n"
         "  local face\n"
         "  COMPREPLY=()\n"
         "  type fc-list >/dev/null 2>&1 || return\n"
         "  while IFS= read -r face; do\n"
         "    [[ $face == \"$_framesheet_word\"* ]] && COMPREPLY+=(\"$face\")\n"
         "  done < <(fc-list : family 2>/dev/null | tr , '\\n' | sort -u)\n"
         "  compopt -o filenames 2>/dev/null\n"
         "}\n"
         "# The word being completed and the one before it as typed: bash parts words at ':' and '='\n"
         "# too (COMP_WORDBREAKS), which names and values may hold, so pieces no blank parts are\n"
         "# joined again.\n"
         "_framesheet_typed() {\n"
         "  local line=${COMP_LINE:0:COMP_POINT} word before= apart i\n"
         "  local -a words=()\n"
         "  for ((i = 0; i <= COMP_CWORD; i++)); do\n"
         "    word=${COMP_WORDS[i]} apart=1\n"
         "    if [[ -n $COMP_LINE ]]; then\n"
         "      [[ $line == [[:blank:]]* ]] || apart=0\n"
         "      line=${line#\"${line%%[![:blank:]]*}\"}\n"
         "      line=${line#\"$word\"}\n"
         "    fi\n"
         "    if ((i > 0 && !apart)) && [[ $word =~ ^[:=]+$ || $before =~ ^[:=]+$ ]]; then\n"
         "      words[${#words[@]} - 1]+=$word\n"
         "    else\n"
         "      words+=(\"$word\")\n"
         "    fi\n"
         "    before=$word\n"
         "  done\n"
         "  cur=${words[${#words[@]} - 1]} prev=\n"
         "  ((${#words[@]} > 1)) && prev=${words[${#words[@]} - 2]}\n"
         "}\n"
         "_framesheet() {\n"
         "  local cur prev piece=${COMP_WORDS[COMP_CWORD]} whole\n"
         "  _framesheet_typed\n"
         "  _framesheet_unquote \"$cur\"\n"
         "  _framesheet_reply\n"
         "  # bash puts a reply in place of the last piece alone (none after a ':' or '='): what\n"
         "  # comes before it is taken off each reply.\n"
         "  [[ $piece =~ ^[:=]+$ ]] && piece=\n"
         "  whole=$_framesheet_word\n"
         "  _framesheet_unquote \"$piece\"\n"
         "  local before=${whole%\"$_framesheet_word\"} i\n"
         "  if [[ -n $before && $whole == *\"$_framesheet_word\" ]]; then\n"
         "    for i in \"${!COMPREPLY[@]}\"; do COMPREPLY[i]=${COMPREPLY[i]#\"$before\"}; done\n"
         "  fi\n"
         "}\n"
         "_framesheet_reply() {\n"
         "  COMPREPLY=()\n"
         "  case $prev in\n"
         "    ") + Pattern([](const OptionSpec& o) { return o.completion == ValueKind::File; }) +
         ") _framesheet_names -f; return ;;\n"
         "    " + Pattern([](const OptionSpec& o) { return o.completion == ValueKind::Folder; }) +
         ") _framesheet_names -d; return ;;\n"
         "    " + Pattern([](const OptionSpec& o) { return o.completion == ValueKind::Format; }) +
         ") _framesheet_words '" + FormatWords() + "'; return ;;\n"
         "    " + Pattern([](const OptionSpec& o) { return o.completion == ValueKind::Font; }) +
         ") _framesheet_fonts; return ;;\n" + words +
         "    " + Pattern(TakesTypedText) + ") return ;;\n"
         "  esac\n"
         "  case $_framesheet_word in\n"
         "    -*) _framesheet_words '" + options + "' ;;\n"
         "    *) _framesheet_names -f ;;\n"
         "  esac\n"
         "}\n"
         "complete -F _framesheet framesheet\n";
}

std::string ZshCompletionText() {
  std::string text =
      "#compdef framesheet\n"
      "# zsh completion for framesheet\n"
      "_framesheet_fonts() {\n"
      "  local -a faces\n"
      "  (( $+commands[fc-list] )) && faces=(${(f)\"$(fc-list : family 2>/dev/null | tr , '\\n' | sort -u)\"})\n"
      "  _describe -t fonts 'font face' faces\n"
      "}\n"
      "_framesheet() {\n"
      "  _arguments -S \\\n";
  for (const OptionSpec& option : OptionTable()) {
    // An option given again and again (-s) may be offered again.
    text += option.argument == ArgumentKind::Input ? "    '*-" : "    '-";
    text += option.name;
    text += '[';
    text += ZshDescription(option.meaning);
    text += ']';
    // An option x with the meaning "m (n)", the label "N[*]" and a required text value comes out
    // as '-x[m]:N*: '. With an optional value the first colon is doubled. An option without a
    // value ends at the bracket.
    if (option.argument != ArgumentKind::None) {
      text += option.argument == ArgumentKind::Optional ? "::" : ":";
      text += ZshMessage(option.label);
      text += ':';
      text += ZshAction(option);
    }
    // The backslash carries the _arguments command on to the next line, so each spec needs one;
    // the last, for the video files, has none and ends the command.
    text += "' \\\n";
  }
  // The group "(- *)" takes all other options and the file arguments off the offer once --help or
  // --version is on the line.
  text += "    '(- *)--help[show the usage summary and exit]' \\\n"
          "    '(- *)--version[show the version and exit]' \\\n"
          "    '*:video:_files'\n"
          "}\n"
          "_framesheet \"$@\"\n";
  return text;
}
