// The HTML of a page: native, labelled controls, the style sheets, and the
// small script (assets/page.js) that carries events to the server and applies
// the updates it sends back. Every text goes through html_escape or reaches
// the page through textContent / option constructors; nothing is ever
// inserted as markup.
#include <string>
#include <string_view>

#include "ui/internal.h"
#include "ui/page_assets.h"

namespace kestrova::ui::detail {

namespace {

// One of the page's script and style sheets (assets/<name>).
std::string_view asset(std::string_view name) {
  for (const PageAsset& a : page_assets()) {
    if (a.name == name) return a.text;
  }
  // An unknown name yields an empty view, which the callers append as nothing.
  return {};
}

// The style sheets in cascade order, each after a line break of its own: the
// toolkit's base look, then links, tables, progress bars, charts and the
// navigation bar, then the utility classes, last so that they win over the
// toolkit's own look.
const std::string& page_style() {
  // Built on the first call and kept for the life of the program; C++ makes this initialisation
  // run once even when several threads render their first page together.
  static const std::string style = [] {
    std::string out;
    for (std::string_view name : {"page.css", "rich.css", "utilities.css"}) {
      out += '\n';
      out += asset(name);
    }
    return out;
  }();
  return style;
}

// Writes its own leading space, so callers can append it straight after a tag name or another
// attribute. With base "ui-input" and classes "wide" the result is class="ui-input wide"; without
// classes no trailing space is left.
void class_attr(std::string& out, const std::string& base, const std::string& classes) {
  out += " class=\"";
  out += base;
  if (!classes.empty()) {
    out += ' ';
    out += html_escape(classes);
  }
  out += '"';
}

void name_attr(std::string& out, const Widget& w) {
  if (w.name().empty()) return;
  out += " data-name=\"";
  out += html_escape(w.name());
  out += '"';
}

// Appends the markup of one widget to out. The casts below are unchecked, so kind() must agree
// with the widget's real type. render_page and render_widgets both go through here, which keeps a
// first load and a later rendering alike.
void render_widget(std::string& out, const Widget& w, const std::string& lang) {
  const std::string& id = w.id();
  switch (w.kind()) {
    case Widget::Kind::Label: {
      const auto& l = static_cast<const Label&>(w);
      // Level 0 is plain text in a div; any other level becomes part of the tag name, so level 2
      // gives h2.
      const std::string tag = l.level() == 0 ? "div" : "h" + std::to_string(l.level());
      out += "<" + tag + " id=\"" + id + "\"";
      class_attr(out, l.is_live() ? "ui-label ui-live" : "ui-label", w.classes());
      name_attr(out, w);
      // A polite live region lets a screen reader announce new text once it has finished speaking.
      if (l.is_live()) out += " role=\"status\" aria-live=\"polite\"";
      out += '>';
      append_marked_text(out, l.text(), lang);
      out += "</" + tag + ">\n";
      break;
    }
    case Widget::Kind::Input: {
      const auto& in = static_cast<const TextInput&>(w);
      out += "<div class=\"ui-field\"><label for=\"" + id + "\">";
      append_marked_text(out, in.label(), lang);
      out += "</label>";
      // A textarea has no value attribute, so the text goes between its tags. This branch closes
      // the field and leaves the case early: password, submit target and live apply to the
      // single-line input alone.
      if (in.multiline()) {
        out += "<textarea id=\"" + id + "\" rows=\"3\"";
        class_attr(out, "ui-input ui-textarea", w.classes());
        name_attr(out, w);
        out += " spellcheck=\"false\">" + html_escape(in.value()) + "</textarea></div>\n";
        break;
      }
      out += "<input id=\"" + id + "\" type=\"";
      out += in.password() ? "password" : "text";
      out += "\"";
      class_attr(out, "ui-input", w.classes());
      name_attr(out, w);
      out += " value=\"" + html_escape(in.value()) + "\" autocomplete=\"";
      // Browsers take "new-password" as a sign not to fill in a saved password.
      out += in.password() ? "new-password" : "off";
      out += "\" spellcheck=\"false\"";
      if (!in.submit_target().empty()) out += " data-submit=\"" + in.submit_target() + "\"";
      // data-live is written only beside data-submit: a live input without a target is rendered as
      // an ordinary one.
      if (in.is_live() && !in.submit_target().empty()) out += " data-live";
      out += "></div>\n";
      break;
    }
    case Widget::Kind::Select: {
      const auto& s = static_cast<const Select&>(w);
      out += "<div class=\"ui-field\"><label for=\"" + id + "\">";
      append_marked_text(out, s.label(), lang);
      out += "</label>";
      out += "<select id=\"" + id + "\"";
      class_attr(out, "ui-select", w.classes());
      name_attr(out, w);
      out += '>';
      // The first option stands for "nothing chosen": the user cannot pick it.
      out += s.value() ? "<option value=\"\" disabled hidden></option>"
                       : "<option value=\"\" disabled hidden selected></option>";
      for (const auto& [value, shown] : s.options()) {
        out += "<option value=\"" + html_escape(value) + "\"";
        // The test is whether a value is present, not whether it has text, so an option whose
        // value is the empty string can still be the chosen one.
        if (s.value() && *s.value() == value) out += " selected";
        out += '>';
        out += html_escape(shown);
        out += "</option>";
      }
      out += "</select></div>\n";
      break;
    }
    case Widget::Kind::Button: {
      const auto& b = static_cast<const Button&>(w);
      out += "<button id=\"" + id + "\" type=\"button\"";
      class_attr(out, "ui-button", w.classes());
      name_attr(out, w);
      // Unlike the disabled attribute, aria-disabled leaves the button focusable, and the browser
      // still delivers clicks on it.
      if (b.busy()) out += " aria-busy=\"true\" aria-disabled=\"true\" data-busy";
      if (b.hidden()) out += " hidden";
      if (b.escape()) out += " data-escape";
      out += '>';
      append_marked_text(out, b.text(), lang);
      out += "</button>\n";
      break;
    }
    case Widget::Kind::Separator:
      out += "<hr id=\"" + id + "\"";
      class_attr(out, "ui-separator", w.classes());
      name_attr(out, w);
      out += ">\n";
      break;
    case Widget::Kind::Link:
    case Widget::Kind::Table:
    case Widget::Kind::Progress:
    case Widget::Kind::Chart:
      // These kinds share one renderer, which widget_json also uses for updates, so replaced
      // markup has the same form as the first.
      out += render_rich_widget(w, lang);
      out += '\n';
      break;
  }
}

// The toolkit's own words, in the page's language: Chinese for "zh..." pages,
// English otherwise.
struct ToolkitTexts {
  // The first three texts reach the browser as data, through document_head and toolkit_words; the
  // others are written into the pages built below.
  const char* expired;
  const char* unreachable;
  const char* answered;  // followed by the HTTP status
  const char* not_built;
  const char* too_many_visits;
  const char* needs_token;
  const char* go_on;
};

// Both tables are filled by position, so a new field must be added to each at the same place; one
// left off the end would be a null pointer.
const ToolkitTexts& toolkit_texts(const std::string& lang) {
  static const ToolkitTexts en{"This page has expired. Reload it to continue.",
                               "The page server cannot be reached.",
                               "The page server answered ",
                               "This page could not be built. Reload it to try again.",
                               "Too many pages of this program are open. Close one you no longer use, then reload this "
                               "page.",
                               "Open the address that the program printed when it started: it carries the access "
                               "token.",
                               "Continue"};
  static const ToolkitTexts zh{"页面已过期，请刷新后继续。",
                               "无法连接页面服务。",
                               "页面服务返回 ",
                               "页面无法生成，请刷新重试。",
                               "本程序打开的页面太多。请先关闭一个不用的页面，再刷新本页。",
                               "请打开程序启动时打印的地址：其中带有访问令牌。",
                               "继续"};
  // A prefix test that minds case: "zh" and "zh-TW" get Chinese, while "ZH", "en" and an empty
  // string get English.
  return lang.rfind("zh", 0) == 0 ? zh : en;
}

// Writes everything up to the closing head tag; the caller continues with the body. more_head goes
// in as markup, so the caller must have escaped any text inside it, as render_way_on does.
void document_head(std::string& out, const std::string& title, const std::string& lang, const std::string& nonce,
                   std::string_view more_head = {}) {
  const ToolkitTexts& t = toolkit_texts(lang);
  out += "<!DOCTYPE html>\n<html lang=\"" + html_escape(lang) + "\" data-t-expired=\"" + html_escape(t.expired) +
         "\" data-t-unreachable=\"" + html_escape(t.unreachable) + "\" data-t-answered=\"" + html_escape(t.answered) +
         "\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<link rel=\"icon\" href=\"data:,\">\n";  // no favicon request
  out += "<title>" + html_escape(title) + "</title>\n";
  // The nonce must be the one given to content_security_policy for the same response, or the
  // browser ignores the style sheet.
  out += "<style nonce=\"" + nonce + "\">";
  out += page_style();
  out += "</style>\n";
  out += more_head;
  out += "</head>\n";
}

}  // namespace

// Starts from nothing allowed and opens what a page needs: script and style elements that carry
// the nonce, requests to its own origin, and images from there or from data: URLs. A nonce covers
// elements and not style attributes, so inline style="..." in the markup has no effect under this
// policy. Forms cannot be submitted and no other page can frame this one.
std::string content_security_policy(const std::string& nonce) {
  return "default-src 'none'; script-src 'nonce-" + nonce + "'; style-src 'nonce-" + nonce +
         "'; connect-src 'self'; img-src 'self' data:; base-uri 'none'; form-action 'none'; "
         "frame-ancestors 'none'";
}

// Describes a widget as JSON. With full set, the object also carries the kind, classes, name and
// other traits that a partial update leaves out; without it, the id and the current state remain.
// markup and lang matter only for a partial update of the link, table, progress and chart kinds.
json::Value widget_json(const Widget& w, bool full, const std::string& lang, bool markup) {
  json::Object o;
  o.set("id", w.id());
  if (full) {
    static constexpr const char* kKinds[] = {"label", "input", "select",   "button", "separator",
                                             "link",  "table", "progress", "chart"};
    // The enum value is the index, so kKinds must follow the order of Widget::Kind: value 2 gives
    // "select". A new kind needs its name at the matching place, or this reads the wrong entry or
    // past the end.
    o.set("kind", kKinds[static_cast<int>(w.kind())]);
    o.set("classes", valid_utf8(w.classes()));
    o.set("name", valid_utf8(w.name()));
  }
  switch (w.kind()) {
    case Widget::Kind::Label: {
      const auto& l = static_cast<const Label&>(w);
      if (full) {
        o.set("level", l.level());
        o.set("live", l.is_live());
      }
      o.set("text", valid_utf8(l.text()));
      break;
    }
    case Widget::Kind::Button: {
      const auto& b = static_cast<const Button&>(w);
      o.set("text", valid_utf8(b.text()));
      o.set("busy", b.busy());
      o.set("hidden", b.hidden());
      // Written only when true, so a reader must take a missing "escape" as false.
      if (full && b.escape()) o.set("escape", true);
      break;
    }
    case Widget::Kind::Input: {
      const auto& in = static_cast<const TextInput&>(w);
      if (full) {
        o.set("label", valid_utf8(in.label()));
        o.set("password", in.password());
        o.set("submits", in.submit_target());
      }
      o.set("value", valid_utf8(in.value()));
      break;
    }
    case Widget::Kind::Select: {
      const auto& s = static_cast<const Select&>(w);
      if (full) o.set("label", valid_utf8(s.label()));
      // Options travel as an array of pairs, such as ["a","Alpha"], which keeps their order and
      // any repeated value. The whole list is sent in partial updates too.
      json::Array options;
      options.reserve(s.options().size());
      for (const auto& [value, shown] : s.options()) {
        options.push_back(json::Array{valid_utf8(value), valid_utf8(shown)});
      }
      o.set("options", std::move(options));
      // A default json::Value marks that nothing is chosen, which keeps that state apart from a
      // chosen empty string.
      o.set("value", s.value() ? json::Value(valid_utf8(*s.value())) : json::Value());
      break;
    }
    case Widget::Kind::Separator:
      break;
    case Widget::Kind::Link:
    case Widget::Kind::Table:
    case Widget::Kind::Progress:
    case Widget::Kind::Chart:
      // A browser's update takes the markup alone: the data would come twice.
      if (!full && markup) {
        o.set("html", render_rich_widget(w, lang));
      } else {
        // A full description comes here even when markup is set, and a partial one does when it is
        // not.
        rich_widget_json(o, w);
      }
      break;
  }
  return o;
}

// Gives just what render_page puts between the main tags, in the same widget order, for the same
// page and language.
std::string render_widgets(const Page& page, const std::string& lang) {
  std::string out;
  out.reserve(8192);
  for (const auto& w : page.widgets()) render_widget(out, *w, lang);
  return out;
}

// The keys are the names under which a script's dataset shows the data-t-... attributes of
// document_head: data-t-expired reads as tExpired. Rename both together.
json::Object toolkit_words(const std::string& lang) {
  const ToolkitTexts& t = toolkit_texts(lang);
  return json::Object{{"tExpired", t.expired}, {"tUnreachable", t.unreachable}, {"tAnswered", t.answered}};
}

// Builds the whole document of a visit: head, navigation, widgets, toast area, then script. The
// nonce goes on both the style and the script element, so one value must serve the entire
// response.
std::string render_page(const Page& page, const std::string& visit_id, const std::string& lang,
                        const std::string& nonce, const std::vector<NavEntry>& nav, const NavStatusShown* nav_status,
                        bool following, bool languages) {
  std::string out;
  out.reserve(8192);
  document_head(out, page.title(), lang, nonce);
  out += "<body data-visit=\"" + html_escape(visit_id) + "\"";
  // Both flags are bare attributes whose presence means true, so nothing is written for false.
  if (PageAccess::waiting(page)) out += " data-waiting";  // the builder started waiting work
  if (following) out += " data-following";                // it follows a change outside the page
  out += ">\n";
  out += render_nav(nav, page.path(), lang, nav_status, languages);
  out += "<main>\n";
  for (const auto& w : page.widgets()) render_widget(out, *w, lang);
  // The toast area is there from the start, though empty, because screen readers announce changes
  // inside a live region they already know.
  out += "</main>\n<div id=\"ui-toasts\" class=\"ui-toasts\" aria-live=\"polite\"></div>\n";
  // The script stands last so that the elements above it exist when it runs. Its text goes in
  // unescaped, since HTML does not decode entities inside a script; the asset must therefore not
  // contain a closing script tag.
  out += "<script nonce=\"" + nonce + "\">\n";
  out += asset("page.js");
  out += "</script>\n</body>\n</html>\n";
  return out;
}

// A static page without script or visit id, so the only way on is to reload, as its text says. The
// general text fills the main area and the given message appears as an alert.
std::string render_failure(const std::string& message, const std::string& title, const std::string& lang,
                           const std::string& nonce) {
  std::string out;
  document_head(out, title, lang, nonce);
  out += "<body>\n<main>\n<div class=\"ui-label\">" + html_escape(toolkit_texts(lang).not_built) + "</div>\n</main>\n";
  out += "<div class=\"ui-toasts\"><div class=\"ui-toast\" role=\"alert\">" + html_escape(message) +
         "</div></div>\n</body>\n</html>\n";
  return out;
}

std::string render_not_found(const std::string& message, const std::string& title, const std::string& lang,
                             const std::string& nonce, const std::vector<NavEntry>& nav, bool languages) {
  std::string out;
  document_head(out, title, lang, nonce);
  // No page stands behind this answer, so the navigation gets an empty path and a null status. The
  // body helper's result goes in as markup, which is why the message is not escaped here.
  out += "<body>\n" + render_nav(nav, {}, lang, nullptr, languages) + "<main>\n" +
         render_not_found_body(message, lang) + "</main>\n</body>\n</html>\n";
  return out;
}

std::string render_way_on(const std::string& path, const std::string& title, const std::string& lang,
                          const std::string& nonce) {
  // Escaped once for both uses, as each stands inside a quoted attribute. The browser decodes it
  // again, so "/a?x=1&y=2" arrives unchanged.
  const std::string href = html_escape(path);
  std::string out;
  // A refresh after 0 seconds moves the browser on without script; the link in the body serves
  // browsers that do not follow it.
  document_head(out, title, lang, nonce, "<meta http-equiv=\"refresh\" content=\"0;url=" + href + "\">\n");
  out += "<body>\n<main>\n<a class=\"ui-link\" href=\"" + href + "\">" + html_escape(toolkit_texts(lang).go_on) +
         "</a>\n</main>\n</body>\n</html>\n";
  return out;
}

std::string render_notice(Notice notice, const std::string& title, const std::string& lang, const std::string& nonce) {
  const ToolkitTexts& t = toolkit_texts(lang);
  std::string out;
  document_head(out, title, lang, nonce);
  out += "<body>\n<main>\n<div class=\"ui-label\" role=\"alert\">";
  // Any notice other than TooManyVisits shows the token text, so a new Notice value needs a case
  // of its own here.
  out += html_escape(notice == Notice::TooManyVisits ? t.too_many_visits : t.needs_token);
  out += "</div>\n</main>\n</body>\n</html>\n";
  return out;
}

}  // namespace kestrova::ui::detail
