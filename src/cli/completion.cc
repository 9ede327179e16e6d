#include "cli/completion.h"

#include <vector>

#include "cli/table.h"

namespace kestrova::cli {

namespace {

// The kind as `kestrova-cli __complete` names it, "file", "none", or
// "words:a,b,c" for fixed words.
std::string kind_word(Complete complete, std::string_view words) {
  switch (complete) {
    case Complete::Project:
      return "projects";
    case Complete::Task:
      return "tasks";
    case Complete::Status:
      return "statuses";
    case Complete::Discipline:
      return "disciplines";
    case Complete::Direction:
      return "directions";
    case Complete::Profile:
      return "profiles";
    case Complete::Command:
      return "commands";
    case Complete::File:
      return "file";
    case Complete::Words: {
      std::string out = "words:";
      for (char c : words) out += c == ' ' ? ',' : c;
      return out;
    }
    case Complete::None:
      break;
  }
  return "none";
}

// Every option a command takes, its own first.
std::vector<const OptionDoc*> all_options(const CommandDoc& c) {
  std::vector<const OptionDoc*> out;
  for (const OptionDoc& o : c.options) out.push_back(&o);
  if (c.uses_model)
    for (const OptionDoc& o : model_options()) out.push_back(&o);
  for (const OptionDoc& o : common_options()) out.push_back(&o);
  return out;
}

std::string command_names() {
  std::string out;
  for (const CommandDoc& c : command_docs()) out += (out.empty() ? "" : " ") + std::string(c.name);
  return out;
}

// Text inside single quotes of a shell: ' closes, \' opens again.
std::string single_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::string bash_completion() {
  std::string out =
      "# bash completion for kestrova-cli; made from its command table by kestrova-cli-docs, do not edit.\n"
      "\n"
      "# Adds to COMPREPLY the values of KIND that start with CUR; CONTEXT is the\n"
      "# discipline whose directions are wanted.\n"
      "_kestrova_cli_offer() {\n"
      "  local kind=$1 cur=$2 context=$3 IFS=$'\\n' found\n"
      "  case $kind in\n"
      "    none) ;;\n"
      "    file) COMPREPLY+=($(compgen -f -- \"$cur\")) ;;\n"
      "    words:*) IFS=','; COMPREPLY+=($(compgen -W \"${kind#words:}\" -- \"$cur\")) ;;\n"
      "    *)\n"
      "      found=$(command kestrova-cli __complete \"$kind\" $context 2>/dev/null)\n"
      "      COMPREPLY+=($(compgen -W \"$found\" -- \"$cur\")) ;;\n"
      "  esac\n"
      "}\n"
      "\n"
      "_kestrova_cli() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  COMPREPLY=()\n"
      "  if ((COMP_CWORD == 1)); then\n"
      "    if [[ $cur == -* ]]; then _kestrova_cli_offer words:--help,--version \"$cur\"; return; fi\n"
      "    _kestrova_cli_offer \"words:" +
      [] {
        std::string names = command_names();
        for (char& c : names)
          if (c == ' ') c = ',';
        return names;
      }() +
      "\" \"$cur\"\n"
      "    return\n"
      "  fi\n"
      "  local cmd=${COMP_WORDS[1]} options= valued= args=()\n"
      "  case $cmd in\n";
  for (const CommandDoc& c : command_docs()) {
    std::string options, valued;
    for (const OptionDoc* o : all_options(c)) {
      options += (options.empty() ? "" : ",") + std::string("--") + std::string(o->name);
      if (o->value.empty()) continue;
      const std::string kind = kind_word(o->complete, o->words);
      valued += " --" + std::string(o->name) + "=" + kind;
      if (o->short_name) valued += " -" + std::string(1, o->short_name) + "=" + kind;
    }
    std::string args;
    for (const ArgDoc& a : c.args) args += " " + single_quoted(kind_word(a.complete, a.words));
    out += "    " + std::string(c.name) + ") options=" + single_quoted(options) +
           " valued=" + single_quoted(valued + " ") + " args=(" + args + ") ;;\n";
  }
  out +=
      "    *) return ;;\n"
      "  esac\n"
      "  # The positional arguments before the word, skipping the values of options;\n"
      "  # bash splits --name=value into --name, = and value.\n"
      "  local i w n=0 discipline=\n"
      "  for ((i = 2; i < COMP_CWORD; i++)); do\n"
      "    w=${COMP_WORDS[i]}\n"
      "    if [[ $w == = ]]; then ((i++)); continue; fi\n"
      "    if [[ $w == --discipline ]] && ((i + 1 < COMP_CWORD)); then\n"
      "      discipline=${COMP_WORDS[i+1]}\n"
      "      [[ $discipline == = ]] && ((i + 2 < COMP_CWORD)) && discipline=${COMP_WORDS[i+2]}\n"
      "    fi\n"
      "    if [[ $w == -* ]]; then\n"
      "      [[ $valued == *\" $w=\"* && ${COMP_WORDS[i+1]} != = ]] && ((i++))\n"
      "      continue\n"
      "    fi\n"
      "    ((n++))\n"
      "  done\n"
      "  [[ $cmd == directions ]] && discipline=\n"
      "  local option=$prev\n"
      "  [[ $prev == = ]] && option=${COMP_WORDS[COMP_CWORD-2]}\n"
      "  [[ $cur == = ]] && { option=$prev; cur=; }\n"
      "  if [[ $option == -* && $valued == *\" $option=\"* ]]; then\n"
      "    local kind=${valued#*\" $option=\"}\n"
      "    _kestrova_cli_offer \"${kind%% *}\" \"$cur\" \"$discipline\"\n"
      "    return\n"
      "  fi\n"
      "  if [[ $cur == -* ]]; then _kestrova_cli_offer \"words:$options\" \"$cur\"; return; fi\n"
      "  ((n < ${#args[@]})) && _kestrova_cli_offer \"${args[n]}\" \"$cur\" \"$discipline\"\n"
      "}\n"
      "complete -F _kestrova_cli kestrova-cli\n";
  return out;
}

namespace {

// A text inside an _arguments description: brackets and colons escaped.
std::string zsh_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out;
}

std::string zsh_action(Complete complete, std::string_view words) {
  switch (complete) {
    case Complete::None:
      return " ";
    case Complete::File:
      return "_files";
    case Complete::Words:
      return "(" + std::string(words) + ")";
    default:
      return "_kestrova_cli_values " + kind_word(complete, words);
  }
}

std::string first_sentence(std::string_view text) {
  const std::size_t dot = text.find(". ");
  std::string_view s = text.substr(0, dot);
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::string zsh_completion() {
  std::string out =
      "#compdef kestrova-cli\n"
      "# zsh completion for kestrova-cli; made from its command table by kestrova-cli-docs, do not edit.\n"
      "\n"
      "_kestrova_cli_values() {\n"
      "  local -a values\n"
      "  values=(${(f)\"$(command kestrova-cli __complete \"$@\" 2>/dev/null)\"})\n"
      "  compadd -a values\n"
      "}\n"
      "\n"
      "_kestrova_cli() {\n"
      "  if (( CURRENT == 2 )); then\n"
      "    local -a commands\n"
      "    commands=(\n";
  for (const CommandDoc& c : command_docs())
    out += "      " + single_quoted(std::string(c.name) + ":" + std::string(c.summary)) + "\n";
  out +=
      "    )\n"
      "    _describe -t commands 'kestrova-cli command' commands\n"
      "    return\n"
      "  fi\n"
      "  local command=$words[2]\n"
      "  shift words\n"
      "  (( CURRENT-- ))\n"
      "  case $command in\n";
  for (const CommandDoc& c : command_docs()) {
    out += "    " + std::string(c.name) + ")\n      _arguments -s";
    for (const OptionDoc* o : all_options(c)) {
      // _arguments' form of an option: name, help in brackets, then for one
      // that takes a value its message and how to complete it.
      const std::string help = "[" + zsh_text(first_sentence(o->help)) + "]";
      const std::string value =
          o->value.empty() ? "" : ":" + zsh_text(o->value) + ":" + zsh_action(o->complete, o->words);
      out += " \\\n        '--" + std::string(o->name) + (o->value.empty() ? "" : "=") + help + value + "'";
      if (o->short_name) out += " \\\n        '-" + std::string(1, o->short_name) + help + value + "'";
    }
    for (std::size_t i = 0; i < c.args.size(); ++i)
      out += " \\\n        '" + std::to_string(i + 1) + ":" + zsh_text(c.args[i].name) + ":" +
             zsh_action(c.args[i].complete, c.args[i].words) + "'";
    out += "\n      ;;\n";
  }
  out +=
      "  esac\n"
      "}\n"
      "\n"
      "_kestrova_cli \"$@\"\n";
  return out;
}

namespace {

std::string fish_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string fish_values(Complete complete, std::string_view words) {
  switch (complete) {
    case Complete::None:
    case Complete::File:
      return "";
    case Complete::Words:
      return " -a " + fish_quoted(words);
    default:
      return " -a '(kestrova-cli __complete " + kind_word(complete, words) + ")'";
  }
}

}  // namespace

std::string fish_completion() {
  std::string out =
      "# fish completion for kestrova-cli; made from its command table by kestrova-cli-docs, do not edit.\n"
      "complete -c kestrova-cli -f\n"
      "complete -c kestrova-cli -n __fish_use_subcommand -l help -s h -d 'Print the help and exit'\n"
      "complete -c kestrova-cli -n __fish_use_subcommand -l version -d 'Print the version and exit'\n";
  for (const CommandDoc& c : command_docs())
    out += "complete -c kestrova-cli -n __fish_use_subcommand -a " + std::string(c.name) + " -d " +
           fish_quoted(c.summary) + "\n";
  for (const CommandDoc& c : command_docs()) {
    const std::string when = " -n '__fish_seen_subcommand_from " + std::string(c.name) + "'";
    for (const OptionDoc* o : all_options(c)) {
      out += "complete -c kestrova-cli" + when + " -l " + std::string(o->name);
      if (o->short_name) out += " -s " + std::string(1, o->short_name);
      if (!o->value.empty())
        out += (o->complete == Complete::File ? " -r -F" : " -x") + fish_values(o->complete, o->words);
      out += " -d " + fish_quoted(first_sentence(o->help)) + "\n";
    }
    for (const ArgDoc& a : c.args) {
      const std::string values = fish_values(a.complete, a.words);
      if (!values.empty()) out += "complete -c kestrova-cli" + when + values + " -d " + fish_quoted(a.name) + "\n";
    }
  }
  return out;
}

}  // namespace kestrova::cli
