// The HTML of a page: native, labelled controls, the base look, and the small
// script that carries events to the server and applies the updates it sends
// back. Every text goes through html_escape or reaches the page through
// textContent / option constructors; nothing is ever inserted as markup.
#include <string>

#include "ui/internal.h"

namespace kestrova::ui::detail {

namespace {

constexpr const char* kStyle = R"CSS(
:root {
  color-scheme: light;
  --ink: #0f172a; --muted: #475569; --line: #64748b; --soft: #e2e8f0;
  --paper: #f8fafc; --card: #ffffff; --accent: #2563eb; --accent-ink: #ffffff;
  --accent-hover: #1d4ed8; --accent-active: #1e40af; --line-hover: #334155;
}
@media (prefers-color-scheme: dark) {
  :root {
    color-scheme: dark;
    --ink: #e2e8f0; --muted: #94a3b8; --line: #8091a7; --soft: #334155;
    --paper: #0f172a; --card: #1e293b; --accent: #60a5fa; --accent-ink: #0f172a;
    --accent-hover: #93c5fd; --accent-active: #bfdbfe; --line-hover: #cbd5e1;
  }
}
*, *::before, *::after { box-sizing: border-box; }
html { font-size: 16px; -webkit-text-size-adjust: 100%; overflow-y: scroll; }
/* A page taller than its window shows a scrollbar that stays visible. */
::-webkit-scrollbar { width: 12px; height: 12px; background: var(--paper); }
::-webkit-scrollbar-thumb { background: var(--line); border-radius: 6px; border: 3px solid var(--paper); }
::-webkit-scrollbar-thumb:hover { background: var(--muted); }
body {
  margin: 0; background: var(--paper); color: var(--ink);
  font-family: system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", "Noto Sans CJK SC",
    "PingFang SC", "Hiragino Sans GB", "Microsoft YaHei", "WenQuanYi Micro Hei", sans-serif;
  font-size: 1rem; line-height: 1.5rem;
}
main {
  max-width: 42rem; margin: 2rem auto; padding: 2rem 2.25rem;
  background: var(--card); border: 1px solid var(--soft); border-radius: 0.875rem;
  box-shadow: 0 1px 2px rgba(15, 23, 42, 0.04), 0 8px 24px rgba(15, 23, 42, 0.06);
  display: flex; flex-direction: column; align-items: flex-start; gap: 0.75rem;
}
@media (max-width: 44rem) { main { margin: 0; border-radius: 0; border-width: 0; padding: 1.25rem; } }
.ui-label { white-space: pre-wrap; overflow-wrap: anywhere; max-width: 100%; }
.ui-label:empty { display: none; }
/* A heading looks as its classes say, like any label. */
:where(h1.ui-label, h2.ui-label) { margin: 0; font-size: 1rem; line-height: 1.5rem; font-weight: 400; }
/* An empty status label stays in the document, so that what it later says is
   announced, but takes no room. */
.ui-label.ui-live:empty {
  display: block; position: absolute; width: 1px; height: 1px; overflow: hidden; clip-path: inset(50%);
}
.ui-field { display: flex; flex-direction: column; gap: 0.3rem; max-width: 100%; }
.ui-field > label { font-size: 0.875rem; line-height: 1.25rem; font-weight: 500; color: var(--muted); }
.ui-input, .ui-select {
  font: inherit; color: inherit; background: var(--card); max-width: 100%; min-width: 12rem;
  border: 1px solid var(--line); border-radius: 0.5rem; padding: 0.45rem 0.7rem; height: 2.5rem;
}
.ui-select {
  appearance: none; -webkit-appearance: none; padding-right: 2.25rem; cursor: pointer;
  background-image: url("data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='12' height='8' viewBox='0 0 12 8'%3E%3Cpath d='M1 1.5l5 5 5-5' fill='none' stroke='%23475569' stroke-width='1.6'/%3E%3C/svg%3E");
  background-repeat: no-repeat; background-position: right 0.8rem center;
}
.ui-textarea { height: auto; min-height: 4.5rem; resize: vertical; line-height: 1.4rem; }
.ui-input:hover, .ui-select:hover { border-color: var(--line-hover); }
.ui-button {
  font: inherit; font-weight: 600; color: var(--accent-ink); background: var(--accent);
  border: 1px solid transparent; border-radius: 0.5rem; padding: 0.5rem 1.1rem; cursor: pointer;
}
.ui-button:hover { background: var(--accent-hover); }
.ui-button:active { background: var(--accent-active); }
/* Busy: the button keeps its place in the tab order and its focus. */
.ui-button[aria-busy="true"] { cursor: progress; background: var(--accent-active); }
.ui-input:focus-visible, .ui-select:focus-visible, .ui-button:focus-visible {
  outline: 2px solid var(--accent); outline-offset: 2px;
}
.ui-separator { align-self: stretch; border: 0; border-top: 1px solid var(--soft); margin: 0.5rem 0; }
.ui-toasts {
  position: fixed; right: 1rem; bottom: 1rem; z-index: 10; display: flex; flex-direction: column;
  gap: 0.5rem; max-width: min(28rem, calc(100vw - 2rem)); pointer-events: none;
}
.ui-toast {
  pointer-events: auto; cursor: pointer; white-space: pre-wrap; overflow-wrap: anywhere;
  background: #7f1d1d; color: #fff; border-radius: 0.5rem; padding: 0.7rem 1rem;
  box-shadow: 0 8px 24px rgba(15, 23, 42, 0.25); font-size: 0.9rem; line-height: 1.3rem;
}
)CSS";

// The utility classes come last, so that they win over the toolkit's own look.
constexpr const char* kUtilities = R"CSS(
.text-2xl { font-size: 1.5rem; line-height: 2rem; }
.font-bold { font-weight: 700; }
.text-lg { font-size: 1.125rem; line-height: 1.75rem; }
.font-semibold { font-weight: 600; }
.mt-4 { margin-top: 1rem; }
.w-96 { width: 24rem; }
.w-64 { width: 16rem; }
.whitespace-pre-line, .whitespace-pre-line td { white-space: pre-line; }
/* A page holding a wide widget (a table of many columns) takes more room. */
main:has(.page-wide), body:has(.page-wide) .ui-nav { max-width: 72rem; }
.page-wide td, .page-wide th { overflow-wrap: normal; word-break: normal; }
)CSS";

constexpr const char* kScript = R"JS(
(() => {
  'use strict';
  const visit = document.body.dataset.visit;
  const main = document.querySelector('main');
  const toasts = document.getElementById('ui-toasts');
  let queue = Promise.resolve();
  let expired = false;
  // The number of the reply that last changed each widget: an older reply
  // that arrives late (a poll overtaken by an event) changes nothing.
  const changedBy = new Map();

  function toast(text, stay) {
    const el = document.createElement('div');
    el.className = 'ui-toast';
    el.setAttribute('role', 'alert');
    el.textContent = text;
    el.addEventListener('click', () => el.remove());
    toasts.append(el);
    if (!stay) setTimeout(() => el.remove(), 8000);
  }

  function values() {
    const out = {};
    for (const el of main.querySelectorAll('input[id], select[id], textarea[id]')) {
      out[el.id] = el.tagName === 'SELECT'
        ? (el.selectedIndex > 0 ? el.options[el.selectedIndex].value : null)
        : el.value;
    }
    return out;
  }

  function choose(select, value) {
    let index = 0;
    if (value !== null) {
      for (let i = 1; i < select.options.length; i++) {
        if (select.options[i].value === value) { index = i; break; }
      }
    }
    select.selectedIndex = index;
  }

  // Tables, progress bars, charts and links come back whole, rendered by the
  // server like the page itself (every text escaped), and take the old one's place.
  function replace(el, html) {
    const fresh = new DOMParser().parseFromString(html, 'text/html').body.firstElementChild;
    if (fresh && fresh.id === el.id) el.replaceWith(fresh);
  }

  function apply(update) {
    const el = document.getElementById(update.id);
    if (!el) return;
    if ('html' in update) {
      replace(el, update.html);
    } else if (el.tagName === 'SELECT') {
      if ('options' in update) {
        const none = el.options[0];
        el.replaceChildren(none, ...update.options.map(([value, text]) => new Option(text, value)));
      }
      if ('value' in update) choose(el, update.value);
    } else if (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') {
      if ('value' in update) el.value = update.value;
    } else if ('text' in update) {
      el.textContent = update.text;
    }
    if ('busy' in update) {
      // Busy work of the page: shown, and no clicks, until the page ends it.
      el.toggleAttribute('data-busy', update.busy);
      for (const a of ['aria-busy', 'aria-disabled']) {
        if (update.busy) el.setAttribute(a, 'true'); else el.removeAttribute(a);
      }
    }
    if ('hidden' in update) el.hidden = update.hidden;
  }

  function applyReply(data) {
    const seq = data.seq || 0;
    for (const update of data.updates || []) {
      if ((changedBy.get(update.id) || 0) > seq) continue;
      changedBy.set(update.id, seq);
      apply(update);
    }
    if (data.error) toast(data.error);
    if (data.waiting) poll();
  }

  function expire() {
    if (expired) return;
    expired = true;
    toast(document.documentElement.dataset.tExpired, true);
  }

  // While the visit has waiting work, one poll at a time asks for what it
  // changed; the server holds each for up to a second.
  let polling = false;
  let pollAgain = false;
  async function poll() {
    pollAgain = true;
    if (polling) return;
    polling = true;
    try {
      while (pollAgain && !expired) {
        pollAgain = false;
        const response = await fetch('/_ui/poll', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ visit }),
          credentials: 'same-origin',
          cache: 'no-store',
        });
        let data = null;
        try { data = await response.json(); } catch (_) { data = null; }
        if (!response.ok) {
          if (data && data.expired) expire();
          break;
        }
        applyReply(data);  // asks for another round while the visit waits
      }
    } catch (_) {
      toast(document.documentElement.dataset.tUnreachable);
    } finally {
      polling = false;
    }
  }

  async function post(kind, el) {
    if (expired) return;
    const busy = kind === 'click';
    // Busy is shown without disabling: the button keeps the focus it has.
    if (busy) { el.setAttribute('aria-busy', 'true'); el.setAttribute('aria-disabled', 'true'); }
    try {
      const response = await fetch('/_ui/event', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ visit, event: kind, target: el.id, values: values() }),
        credentials: 'same-origin',
        cache: 'no-store',
      });
      let data = null;
      try { data = await response.json(); } catch (_) { data = null; }
      if (!response.ok) {
        if (data && data.expired) {
          expire();
        } else {
          toast((data && data.error) || (document.documentElement.dataset.tAnswered + response.status));
        }
        return;
      }
      applyReply(data);
    } catch (_) {
      toast(document.documentElement.dataset.tUnreachable);
    } finally {
      if (busy && !el.hasAttribute('data-busy')) { el.removeAttribute('aria-busy'); el.removeAttribute('aria-disabled'); }
    }
  }

  function send(kind, el) {
    queue = queue.then(() => post(kind, el));
  }

  main.addEventListener('click', (e) => {
    const button = e.target.closest('button[id]');
    if (button && main.contains(button) && button.getAttribute('aria-busy') !== 'true') send('click', button);
  });
  // Enter in a text input presses its section's button, once the input
  // method has finished composing.
  main.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing || e.target.tagName !== 'INPUT' || !e.target.dataset.submit) return;
    const button = document.getElementById(e.target.dataset.submit);
    if (!button) return;
    e.preventDefault();
    button.click();
  });
  main.addEventListener('change', (e) => {
    if (e.target.tagName === 'SELECT' && e.target.id) send('change', e.target);
  });
  addEventListener('pagehide', () => { navigator.sendBeacon('/_ui/close', visit); });
  // Idle visits are freed after a while; an open page keeps its own alive,
  // and says so once right away: a page a person has open is never the one
  // that makes room for a new visit.
  function alive() {
    if (expired) return;
    fetch('/_ui/alive', { method: 'POST', body: visit, credentials: 'same-origin', cache: 'no-store' })
      .then((r) => {
        if (r.status === 404 && !expired) {
          expired = true;
          toast(document.documentElement.dataset.tExpired, true);
        }
      }, () => {});
  }
  alive();
  setInterval(alive, 4 * 60 * 1000);
  if ('waiting' in document.body.dataset) poll();
  addEventListener('pageshow', (e) => { if (e.persisted) location.reload(); });
  document.documentElement.dataset.ready = 'true';
})();
)JS";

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

void render_widget(std::string& out, const Widget& w, const std::string& lang) {
  const std::string& id = w.id();
  switch (w.kind()) {
    case Widget::Kind::Label: {
      const auto& l = static_cast<const Label&>(w);
      const std::string tag = l.level() == 0 ? "div" : "h" + std::to_string(l.level());
      out += "<" + tag + " id=\"" + id + "\"";
      class_attr(out, l.is_live() ? "ui-label ui-live" : "ui-label", w.classes());
      name_attr(out, w);
      if (l.is_live()) out += " role=\"status\" aria-live=\"polite\"";
      out += '>';
      out += html_escape(l.text());
      out += "</" + tag + ">\n";
      break;
    }
    case Widget::Kind::Input: {
      const auto& in = static_cast<const TextInput&>(w);
      out += "<div class=\"ui-field\"><label for=\"" + id + "\">" + html_escape(in.label()) + "</label>";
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
      out += in.password() ? "new-password" : "off";
      out += "\" spellcheck=\"false\"";
      if (!in.submit_target().empty()) out += " data-submit=\"" + in.submit_target() + "\"";
      out += "></div>\n";
      break;
    }
    case Widget::Kind::Select: {
      const auto& s = static_cast<const Select&>(w);
      out += "<div class=\"ui-field\"><label for=\"" + id + "\">" + html_escape(s.label()) + "</label>";
      out += "<select id=\"" + id + "\"";
      class_attr(out, "ui-select", w.classes());
      name_attr(out, w);
      out += '>';
      // The first option stands for "nothing chosen": the user cannot pick it.
      out += s.value() ? "<option value=\"\" disabled hidden></option>"
                       : "<option value=\"\" disabled hidden selected></option>";
      for (const auto& [value, shown] : s.options()) {
        out += "<option value=\"" + html_escape(value) + "\"";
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
      if (b.busy()) out += " aria-busy=\"true\" aria-disabled=\"true\" data-busy";
      if (b.hidden()) out += " hidden";
      out += '>';
      out += html_escape(b.text());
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
      out += render_rich_widget(w, lang);
      out += '\n';
      break;
  }
}

// The toolkit's own words, in the page's language: Chinese for "zh..." pages,
// English otherwise.
struct ToolkitTexts {
  const char* expired;
  const char* unreachable;
  const char* answered;  // followed by the HTTP status
  const char* not_built;
  const char* too_many_visits;
  const char* needs_token;
};

const ToolkitTexts& toolkit_texts(const std::string& lang) {
  static const ToolkitTexts en{"This page has expired. Reload it to continue.",
                               "The page server cannot be reached.",
                               "The page server answered ",
                               "This page could not be built. Reload it to try again.",
                               "Too many pages of this program are open. Close one you no longer use, then reload this "
                               "page.",
                               "Open the address that the program printed when it started: it carries the access "
                               "token."};
  static const ToolkitTexts zh{"页面已过期，请刷新后继续。",
                               "无法连接页面服务。",
                               "页面服务返回 ",
                               "页面无法生成，请刷新重试。",
                               "本程序打开的页面太多。请先关闭一个不用的页面，再刷新本页。",
                               "请打开程序启动时打印的地址：其中带有访问令牌。"};
  return lang.rfind("zh", 0) == 0 ? zh : en;
}

void document_head(std::string& out, const std::string& title, const std::string& lang, const std::string& nonce) {
  const ToolkitTexts& t = toolkit_texts(lang);
  out += "<!DOCTYPE html>\n<html lang=\"" + html_escape(lang) + "\" data-t-expired=\"" + html_escape(t.expired) +
         "\" data-t-unreachable=\"" + html_escape(t.unreachable) + "\" data-t-answered=\"" + html_escape(t.answered) +
         "\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<link rel=\"icon\" href=\"data:,\">\n";  // no favicon request
  out += "<title>" + html_escape(title) + "</title>\n";
  out += "<style nonce=\"" + nonce + "\">";
  out += kStyle;
  out += kRichStyle;
  out += kUtilities;
  out += "</style>\n</head>\n";
}

}  // namespace

std::string content_security_policy(const std::string& nonce) {
  return "default-src 'none'; script-src 'nonce-" + nonce + "'; style-src 'nonce-" + nonce +
         "'; connect-src 'self'; img-src 'self' data:; base-uri 'none'; form-action 'none'; "
         "frame-ancestors 'none'";
}

json::Value widget_json(const Widget& w, bool full, const std::string& lang) {
  json::Object o;
  o.set("id", w.id());
  if (full) {
    static constexpr const char* kKinds[] = {"label", "input", "select",   "button", "separator",
                                             "link",  "table", "progress", "chart"};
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
      json::Array options;
      options.reserve(s.options().size());
      for (const auto& [value, shown] : s.options()) {
        options.push_back(json::Array{valid_utf8(value), valid_utf8(shown)});
      }
      o.set("options", std::move(options));
      o.set("value", s.value() ? json::Value(valid_utf8(*s.value())) : json::Value());
      break;
    }
    case Widget::Kind::Separator:
      break;
    case Widget::Kind::Link:
    case Widget::Kind::Table:
    case Widget::Kind::Progress:
    case Widget::Kind::Chart:
      rich_widget_json(o, w);
      if (!full) o.set("html", render_rich_widget(w, lang));
      break;
  }
  return o;
}

std::string render_page(const Page& page, const std::string& visit_id, const std::string& lang,
                        const std::string& nonce, const std::vector<NavEntry>& nav) {
  std::string out;
  out.reserve(8192);
  document_head(out, page.title(), lang, nonce);
  out += "<body data-visit=\"" + html_escape(visit_id) + "\"";
  if (PageAccess::waiting(page)) out += " data-waiting";  // the builder started waiting work
  out += ">\n";
  out += render_nav(nav, page.path(), lang);
  out += "<main>\n";
  for (const auto& w : page.widgets()) render_widget(out, *w, lang);
  out += "</main>\n<div id=\"ui-toasts\" class=\"ui-toasts\" aria-live=\"polite\"></div>\n";
  out += "<script nonce=\"" + nonce + "\">";
  out += kScript;
  out += "</script>\n</body>\n</html>\n";
  return out;
}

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
                             const std::string& nonce, const std::vector<NavEntry>& nav) {
  std::string out;
  document_head(out, title, lang, nonce);
  out += "<body>\n" + render_nav(nav, {}, lang) + "<main>\n" + render_not_found_body(message, lang) +
         "</main>\n</body>\n</html>\n";
  return out;
}

std::string render_notice(Notice notice, const std::string& title, const std::string& lang, const std::string& nonce) {
  const ToolkitTexts& t = toolkit_texts(lang);
  std::string out;
  document_head(out, title, lang, nonce);
  out += "<body>\n<main>\n<div class=\"ui-label\" role=\"alert\">";
  out += html_escape(notice == Notice::TooManyVisits ? t.too_many_visits : t.needs_token);
  out += "</div>\n</main>\n</body>\n</html>\n";
  return out;
}

}  // namespace kestrova::ui::detail
