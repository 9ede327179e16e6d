// /projects: the projects of the store, fifty a page, sorted by any column,
// filtered by discipline, phase, mode and archive, searched by words; the
// view kept in the page's address. Below the table: rename, archive and move
// to the trash. /projects?view=trash: the trash, and restoring from it.
//
// Every visit shares one listing (project_listing.h) and keeps only the rows
// of the page it shows, so an open visit costs the same whatever the store
// holds, and a search that finds every project copies none of them.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_write.h"
#include "common/text.h"
#include "desktop/console/console.h"
#include "desktop/console/labels.h"
#include "desktop/console/names.h"
#include "desktop/console/project_listing.h"
#include "desktop/console/sort_order.h"
#include "desktop/shared/project_lock_wait.h"
#include "engine/project.h"
#include "engine/project_shelf.h"
#include "engine/workflow.h"
#include "i18n/catalogue.h"
#include "i18n/numbers.h"
#include "research/project_change.h"
#include "research/run_table.h"
#include "ui/address.h"

namespace kestrova::desktop::console {

namespace {

// The table's caption in projects_page also says 50 in words, so the two have to change together.
constexpr std::size_t kPageRows = 50;

// key is the name used in the address and in select_rows; header is only marked for translation
// here and goes through i18n::tr where it is shown, so it follows the language of the visit.
struct Column {
  const char* key;
  const char* header;
};
// The order is that of the cells in row_of. Each key but "updated" needs its own branch in
// select_rows, since a key without one would leave the rows in the listing's order.
constexpr Column kColumns[] = {{"title", i18n::mark("标题")},          {"discipline", i18n::mark("学科")},
                               {"direction", i18n::mark("研究方向")},  {"phase", i18n::mark("阶段")},
                               {"progress", i18n::mark("工作流进度")}, {"iterations", i18n::mark("迭代数")},
                               {"mode", i18n::mark("研究模式")},       {"updated", i18n::mark("更新时间")}};

// The view of the list: what the address keeps.
struct ListView {
  // view_href leaves the default sort and direction out of the address, so a plain /projects means
  // these values; changing them here means changing the test there.
  std::string sort = "updated";
  bool descending = true;
  std::string text;
  std::string discipline;  // an id, "" for all
  std::string phase;       // "0", "1", "2", "" for all
  std::string mode;        // "" for all
  std::string archived;    // "" (not archived), "only", "all"
  std::size_t page = 0;    // from 0
};

// Shared by the handlers of one visit, which change the view and then call fill; it lives as long
// as one of them holds it.
struct ListState {
  ListView view;
};

// Gives a reference into p, so sorting by title copies no strings. An untitled project sorts and
// shows under its id.
const std::string& title_of(const ListedProject& p) { return p.title.empty() ? p.id : p.title; }

// The positions, in the listing, of the projects the view shows, in its order.
std::vector<std::uint32_t> select_rows(const ProjectListing& l, const ListView& v) {
  // Lower-cased because haystack is. Every word must occur somewhere in it, in any order and also
  // inside a longer word; without words, each project passes.
  const std::vector<std::string> words = text::words(text::to_lower(v.text));
  std::vector<std::uint32_t> rows;
  for (std::uint32_t i = 0; i < l.projects.size(); ++i) {
    const ListedProject& p = l.projects[i];
    if (!p.has_file) continue;  // no page to open: named under the table
    // The empty value drops archived projects, "only" drops the others, and "all" makes both tests
    // false, so nothing is dropped.
    if (v.archived.empty() ? p.archived : v.archived == "only" && !p.archived) continue;
    if (!v.discipline.empty() && l.disciplines[p.discipline].id != v.discipline) continue;
    // Compared as text, as the address holds it. A project whose phase is outside 0 to 2 is
    // therefore listed only while no phase is chosen.
    if (!v.phase.empty() && std::to_string(p.phase) != v.phase) continue;
    if (!v.mode.empty() && p.research_mode != v.mode) continue;
    bool found = true;
    for (const std::string& w : words) found = found && p.haystack.find(w) != std::string::npos;
    if (found) rows.push_back(i);
  }
  const auto& ps = l.projects;
  // rows starts in the listing's order, newest first, and the sort is stable, so equal keys stay
  // newest first. Descending swaps the operands instead of reversing the result, which would turn
  // the ties round as well.
  const auto by = [&](auto key) {
    std::stable_sort(rows.begin(), rows.end(), [&](std::uint32_t a, std::uint32_t b) {
      return v.descending ? key(ps[b]) < key(ps[a]) : key(ps[a]) < key(ps[b]);
    });
  };
  // Goes by the listing's order, which is the files' modification time and not the updated_at the
  // column shows. Descending therefore needs no work at all.
  if (v.sort == "updated") {
    if (!v.descending) std::reverse(rows.begin(), rows.end());  // listed newest first
  } else if (v.sort == "title") {
    by([](const ListedProject& p) -> const std::string& { return title_of(p); });
  } else if (v.sort == "discipline") {
    // Looked up once here, not at every comparison of the sort.
    const i18n::Language language = i18n::language();
    by([&](const ListedProject& p) -> const std::string& { return l.disciplines[p.discipline].label_in(language); });
  } else if (v.sort == "direction") {
    const i18n::Language language = i18n::language();
    by([&](const ListedProject& p) -> const std::string& { return l.directions[p.direction].name_in(language); });
  } else if (v.sort == "phase") {
    by([](const ListedProject& p) { return p.phase; });
  } else if (v.sort == "progress") {
    by([](const ListedProject& p) { return p.progress; });
  } else if (v.sort == "iterations") {
    by([](const ListedProject& p) { return p.iteration_count; });
  } else if (v.sort == "mode") {
    by([](const ListedProject& p) -> const std::string& { return p.research_mode; });
  }
  return rows;
}

// What every row of a page shows alike, in the interface language.
struct RowTexts {
  // The initialisers run when a RowTexts is made, once per fill, so the language and the
  // translation are not looked up again for each row.
  i18n::Language language = i18n::language();
  std::string archived = i18n::tr("{0}（已归档）");
};

// A text of a one-line row, whole in its title when the cell ends it early.
ui::Cell whole_in_title(std::string text) {
  // Copied before text is moved from; the two arguments below could not both be taken from text.
  std::string title = text;
  return ui::Cell::titled(std::move(text), std::move(title));
}

// The cells follow the order of kColumns, from which the table's header is made; a column added
// there needs its cell here at the same place. The title cell is the link to the project.
ui::Row row_of(const ProjectListing& l, const ListedProject& p, const RowTexts& texts) {
  std::string title = p.archived ? i18n::fill(texts.archived, {title_of(p)}) : title_of(p);
  return {ui::Cell(std::move(title), project_href(p.id)),
          whole_in_title(l.disciplines[p.discipline].label_in(texts.language)),
          whole_in_title(l.directions[p.direction].name_in(texts.language)),
          whole_in_title(phase_text(p.phase)),
          ui::Cell::with_bar(p.progress, percent_text(p.progress)),
          i18n::count_text(texts.language, static_cast<long long>(p.iteration_count)),
          code_name(Coded::ResearchMode, p.research_mode),
          time_cell(p.updated_at)};
}

// Writes only what differs from the defaults, so the same view gives the same short address.
// view_from_address reads it back, and a new filter needs a line in both.
std::string view_href(const ListView& v) {
  std::vector<std::pair<std::string, std::string>> q;
  if (v.sort != "updated" || !v.descending) q.emplace_back("sort", sort_value(v.sort, v.descending));
  if (!v.text.empty()) q.emplace_back("q", v.text);
  if (!v.discipline.empty()) q.emplace_back("discipline", v.discipline);
  if (!v.phase.empty()) q.emplace_back("phase", v.phase);
  if (!v.mode.empty()) q.emplace_back("mode", v.mode);
  if (!v.archived.empty()) q.emplace_back("archived", v.archived);
  // The address counts pages from 1 and the view from 0: page 2 in the view is written as page=3,
  // and the first page is left out.
  if (v.page > 0) q.emplace_back("page", std::to_string(v.page + 1));
  return ui::with_query("/projects", q);
}

// The option values must be in the form sort_value gives and sort_order_of reads, since the select
// is set with the one and its events are read with the other.
ui::Options sort_options() {
  ui::Options out;
  for (const Column& c : kColumns) add_sort_options(out, c.key, i18n::tr(c.header));
  return out;
}

// An address can be typed by hand or be outdated, so a sort, phase, archive or page value that is
// not understood falls back to its default. Discipline and mode are kept as they come, and
// projects_page offers them in their selects even when no project has them.
ListView view_from_address(const ui::Page& page) {
  ListView v;
  if (const std::optional<SortOrder> order = sort_order_of(page.query("sort"))) {
    for (const Column& c : kColumns) {
      // Only a known column's key gets into the view; any other leaves the default sort standing.
      if (order->key != c.key) continue;
      v.sort = order->key;
      v.descending = order->descending;
    }
  }
  v.text = page.query("q");
  v.discipline = page.query("discipline");
  v.phase = page.query("phase");
  if (v.phase != "0" && v.phase != "1" && v.phase != "2") v.phase.clear();
  v.mode = page.query("mode");
  v.archived = page.query("archived");
  if (v.archived != "only" && v.archived != "all") v.archived.clear();
  // Digits only and at most six of them, so std::stoul neither throws nor overflows. "3" gives 2,
  // "0" and "1" both give 0, and "1234567" is ignored. A page past the end is brought back by
  // fill.
  if (const std::string n = page.query("page");
      !n.empty() && n.size() < 7 && std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
    v.page = std::max<std::size_t>(std::stoul(n), 1) - 1;
  return v;
}

// trash_page and projects_page each have a local widget called count that hides this function, so
// the trash calls i18n::count_text itself.
std::string count(std::size_t n) { return i18n::count_text(static_cast<long long>(n)); }

// all counts the projects under the archive filter alone, so equal numbers mean the other filters
// left nothing out. With shown 120, all 300, page 1 and pages 3, the text says 120 found of 300,
// page 2 of 3.
std::string count_text(std::size_t shown, std::size_t all, std::size_t page, std::size_t pages) {
  const auto n = static_cast<long>(all);
  std::string out = shown == all ? i18n::fill(i18n::trn("共 {0} 个项目", "共 {0} 个项目", n), {count(all)})
                                 : i18n::fill(i18n::trn("找到 {0} 个项目（共 {1} 个）", "找到 {0} 个项目（共 {1} 个）",
                                                        static_cast<long>(shown)),
                                              {count(shown), count(all)});
  if (pages > 1) out += i18n::fill(i18n::tr("；第 {0} / {1} 页"), {count(page + 1), count(pages)});
  return out;
}

// A name from the store as one line: quoted, its control characters escaped,
// when it holds any.
std::string one_line(const std::string& name) {
  const bool plain = std::none_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, the bytes of a Chinese character are negative and would pass for
    // control characters; as unsigned they are 0x80 or more.
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
  return plain ? name : json::quote(name);
}

std::string unreadable_text(const std::vector<engine::UnreadableProject>& unreadable) {
  std::string text;
  std::size_t n = 0;
  const std::string line = i18n::tr("\n{0}：{1}");
  for (const engine::UnreadableProject& u : unreadable) {
    // Files whose id is at fault are named by unusable_text instead, so a file stands in one of
    // the two labels, not in both.
    if (u.id_fault != engine::ProjectIdFault::None) continue;
    text += i18n::fill(line, {one_line(u.file), u.message});
    ++n;
  }
  // An empty text clears the label when an earlier fill had put a warning there.
  if (n == 0) return {};
  return i18n::fill(i18n::trn("⚠️ {0} 个项目文件无法读取，未列出：{1}",
                              "⚠️ {0} 个项目文件无法读取，未列出：{1}", static_cast<long>(n)),
                    {count(n), text});
}

// Why a project id cannot name a project, in the page's words.
std::string id_fault_text(engine::ProjectIdFault fault, const std::string& id) {
  // None gives an empty text; unusable_text skips that case before it calls this.
  switch (fault) {
    case engine::ProjectIdFault::Empty:
      return i18n::tr("项目 ID 是空的");
    case engine::ProjectIdFault::Slash:
      return i18n::fill(i18n::tr("项目 ID {0} 含有“/”"), {one_line(id)});
    case engine::ProjectIdFault::Dots:
      return i18n::tr("项目 ID 不能是“.”或“..”");
    case engine::ProjectIdFault::Control:
      return i18n::fill(i18n::tr("项目 ID {0} 含有控制字符（如换行）"), {json::quote(id)});
    case engine::ProjectIdFault::None:
      break;
  }
  return {};
}

// The projects the list cannot link to, each with its reason: files whose id
// cannot name a project, and rows whose id names no project file.
std::string unusable_text(const ProjectListing& l) {
  std::string text;
  std::size_t n = 0;
  const std::string faulty = i18n::tr("\n{0}：{1}，无法打开");
  // {1} stands twice in the text and is filled from one argument: the id itself and the file name
  // it would need.
  const std::string without = i18n::tr("\n{0}：其中的项目 ID {1} 没有同名的项目文件（{1}.json），无法打开");
  for (const engine::UnreadableProject& u : l.unreadable) {
    if (u.id_fault == engine::ProjectIdFault::None) continue;
    text += i18n::fill(faulty, {one_line(u.file), id_fault_text(u.id_fault, u.project_id)});
    ++n;
  }
  // select_rows leaves these rows out of the table, so this label is where the user learns of
  // them.
  for (const std::uint32_t row : l.without_file) {
    const ListedProject& p = l.projects[row];
    text += i18n::fill(without, {one_line(p.file), p.id});
    ++n;
  }
  if (n == 0) return {};
  return i18n::fill(i18n::trn("⚠️ {0} 个项目无法打开，未列出：{1}",
                              "⚠️ {0} 个项目无法打开，未列出：{1}", static_cast<long>(n)),
                    {count(n), text});
}

// Builds the widgets empty and lets fill read the trash into them, once on opening and again after
// each attempt to restore, failed ones included, since the trash may have changed in the meantime.
void trash_page(ui::Page& page) {
  page.set_title(i18n::tr("回收站 — Kestrova"));
  page.heading(i18n::tr("回收站"), 1, "text-2xl font-bold");
  page.link(i18n::tr("返回项目"), "/projects");
  auto& count = page.status().named("trash_count");
  auto& table = page.table(i18n::tr("回收站中的项目（最近移入在前）"),
                           {i18n::tr("标题"), i18n::tr("ID"), i18n::tr("移入时间")}, {}, "page-wide")
                    .named("trash");
  auto& entry = page.select(i18n::tr("要恢复的项目"), {}, std::nullopt, "w-96").named("trash_entry");
  auto& restore = page.button(i18n::tr("恢复")).named("restore");
  auto& status = page.status().named("trash_status");
  // Copied into the click handler, which runs after this function has returned; so it refers to
  // the page's widgets and to no other local.
  auto fill = [&count, &table, &entry, &restore] {
    const std::vector<engine::TrashedProject> trashed = engine::list_trash();
    std::vector<ui::Row> rows;
    ui::Options options;
    const std::string named = i18n::tr("{0}（{1}）");
    for (const engine::TrashedProject& t : trashed) {
      const std::string title = t.title.empty() ? t.project_id : t.title;
      rows.push_back({title, t.project_id, time_cell(t.trashed_at)});
      // The option's value is the trash entry, which restore_from_trash takes, and not the project
      // id, which is only shown.
      options.emplace_back(t.entry, i18n::fill(named, {title, t.project_id}));
    }
    table.set_rows(std::move(rows));
    count.set_text(trashed.empty() ? i18n::tr("回收站是空的。")
                                   : i18n::fill(i18n::trn("回收站中有 {0} 个项目。", "回收站中有 {0} 个项目。",
                                                          static_cast<long>(trashed.size())),
                                                {i18n::count_text(static_cast<long long>(trashed.size()))}));
    // Keeps the user's choice while it is still in the trash, else takes the first entry, or none
    // when the trash is empty. Worked out before options is moved into the select below.
    std::optional<std::string> chosen = entry.value();
    if (!chosen || std::none_of(options.begin(), options.end(), [&](const auto& o) { return o.first == *chosen; }))
      chosen = options.empty() ? std::nullopt : std::optional<std::string>(options.front().first);
    entry.set_options(std::move(options));
    entry.set_value(chosen);
    restore.set_hidden(!chosen);
  };
  fill();
  restore.on_click([fill, &entry, &status] {
    if (!entry.value()) return;
    try {
      const std::string id = engine::restore_from_trash(*entry.value());
      // Without this, a list page that looked at the store less than a second ago could go on
      // showing its listing without the restored project.
      project_listing_changed();
      status.set_text(i18n::fill(i18n::tr("✅ 已恢复项目 {0}。"), {id}));
    } catch (const engine::ShelfRefused& e) {
      status.set_text(e.busy() ? i18n::tr(kLockRefusedText)
                               : i18n::fill(i18n::tr("❌ 无法恢复：已有同一 ID 的项目。{0}"), {e.what()}));
    } catch (const std::exception& e) {
      status.set_text(std::string("❌ ") + e.what());
    }
    fill();
  });
}

}  // namespace

// Builds the widgets from the view in the address, then shows the rows through fill. From there on
// every handler does the same: it changes state->view or the store, then calls fill, which selects
// the rows anew and writes the view back to the address. No handler touches the table itself.
void projects_page(ui::Page& page) {
  if (page.query("view") == "trash") {
    trash_page(page);
    return;
  }
  page.set_title(i18n::tr("项目 — Kestrova"));
  page.heading(i18n::trc("heading", "项目"), 1, "text-2xl font-bold");
  auto state = std::make_shared<ListState>();
  state->view = view_from_address(page);
  ListView& v = state->view;
  // Called without a freshness time, so opening the page checks the files themselves and shows the
  // store as it stands. The filter options below are made from this listing once and are not
  // renewed during the visit.
  std::shared_ptr<const ProjectListing> listing = project_listing();

  auto& search = page.input(i18n::tr("搜索（标题、ID、学科或方向；多个词须全部匹配）"), v.text, "w-96").named("search");
  auto& search_button = page.button(i18n::tr("搜索")).named("search_button");
  search.submits(search_button).live();
  const std::string every = i18n::tr("全部");
  const i18n::Language language = i18n::language();
  ui::Options disciplines{{"", every}};
  for (const ProjectListing::Discipline& d : listing->disciplines) disciplines.emplace_back(d.id, d.label_in(language));
  // A discipline from the address that no listed project has is offered under its bare id, so the
  // select shows the filter that is in force instead of a value it does not hold.
  if (!v.discipline.empty() &&
      std::none_of(disciplines.begin(), disciplines.end(), [&](const auto& o) { return o.first == v.discipline; }))
    disciplines.emplace_back(v.discipline, v.discipline);
  auto& discipline =
      page.select(i18n::tr("学科"), std::move(disciplines), v.discipline, "w-64").named("discipline_filter");
  ui::Options phases{{"", every}};
  for (int i = 0; i < 3; ++i) phases.emplace_back(std::to_string(i), phase_text(i));
  auto& phase = page.select(i18n::tr("阶段"), std::move(phases), v.phase, "w-96").named("phase_filter");
  ui::Options modes{{"", every}};
  for (const ListedProject& p : listing->projects)
    if (std::none_of(modes.begin(), modes.end(), [&](const auto& o) { return o.first == p.research_mode; }))
      modes.emplace_back(p.research_mode, p.research_mode.empty() ? i18n::tr("（未记录）")
                                                                  : code_option(Coded::ResearchMode, p.research_mode));
  // As for the discipline: a mode known only from the address still has to be an option of its
  // select.
  if (!v.mode.empty() && std::none_of(modes.begin(), modes.end(), [&](const auto& o) { return o.first == v.mode; }))
    modes.emplace_back(v.mode, v.mode);
  auto& mode = page.select(i18n::tr("研究模式"), std::move(modes), v.mode, "w-64").named("mode_filter");
  auto& archived =
      page.select(i18n::trc("filter", "归档"),
                  {{"", i18n::tr("未归档的")}, {"only", i18n::tr("已归档的")}, {"all", every}}, v.archived, "w-64")
          .named("archived_filter");
  auto& sort =
      page.select(i18n::tr("排序"), sort_options(), sort_value(v.sort, v.descending), "w-64").named("projects_sort");
  auto& count = page.status().named("project_count");
  std::vector<std::string> header;
  for (const Column& c : kColumns) header.emplace_back(i18n::tr(c.header));
  auto& table = page.table(i18n::tr("项目列表（每页 50 个）"), header, {}, "page-wide rows-one-line").named("projects");
  auto& previous = page.button(i18n::tr("上一页")).named("projects_previous");
  auto& next = page.button(i18n::tr("下一页")).named("projects_next");
  auto& unreadable = page.label("").named("unreadable");
  auto& unusable = page.label("").named("unusable");

  page.heading(i18n::tr("整理项目"), 2, "text-lg font-semibold mt-4");
  // Starts without options; fill gives it the projects of the page shown and hides the three
  // buttons while there are none.
  auto& chosen = page.select(i18n::tr("项目（本页）"), {}, std::nullopt, "w-96").named("manage_project");
  auto& new_title = page.input(i18n::tr("新标题"), "", "w-96").named("new_title");
  auto& rename = page.button(i18n::tr("重命名")).named("rename");
  new_title.submits(rename);
  auto& archive = page.button(i18n::trc("button", "归档")).named("archive");
  auto& trash = page.button(i18n::tr("移到回收站")).named("trash");
  auto& manage_status = page.status().named("manage_status");
  page.link(i18n::tr("回收站"), "/projects?view=trash");

  // Shows the page of rows the view asks for, from the listing as it stands.
  auto fill = [state, &page, &table, &count, &previous, &next, &unreadable, &unusable, &chosen, &archive, &rename,
               &trash](std::shared_ptr<const ProjectListing> l = nullptr) {
    // The events of a visit come quickly (a search as you type): the store
    // is looked at again when a second has passed, or when told of a change.
    if (!l) l = project_listing(std::chrono::seconds(1));
    ListView& view = state->view;
    const std::vector<std::uint32_t> rows = select_rows(*l, view);
    // Rounds up: 120 rows give (120 + 49) / 50 = 3 pages. No rows still give one page, without
    // which pages - 1 below would wrap round to a huge number.
    const std::size_t pages = std::max<std::size_t>(1, (rows.size() + kPageRows - 1) / kPageRows);
    // A filter, a project gone or a number in the address can leave the page past the end; it then
    // becomes the last page. The button for the next page relies on this too.
    view.page = std::min(view.page, pages - 1);
    std::vector<ui::Row> shown;
    ui::Options options;
    const RowTexts texts;
    // With 120 rows the third page starts at 100 and the loop ends at 120, not at 150.
    const std::size_t from = view.page * kPageRows;
    for (std::size_t k = from; k < std::min(rows.size(), from + kPageRows); ++k) {
      const ListedProject& p = l->projects[rows[k]];
      shown.push_back(row_of(*l, p, texts));
      // Two files may name one project: it is managed once.
      if (std::none_of(options.begin(), options.end(), [&](const auto& o) { return o.first == p.id; }))
        options.emplace_back(p.id, p.archived ? i18n::fill(texts.archived, {title_of(p)}) : title_of(p));
    }
    table.set_rows(std::move(shown));
    // Counts with the archive rule of select_rows but none of its other filters, for the total in
    // count_text. A change to that rule belongs in both places.
    std::size_t all = 0;
    for (const ListedProject& p : l->projects)
      all += p.has_file && (view.archived == "all" || p.archived == (view.archived == "only"));
    // True for an empty store and also when no listed project can be opened. A filter that finds
    // nothing goes to the other branch and is told as 0 found.
    if (l->projects.size() == l->without_file.size()) {
      count.set_text(i18n::tr("还没有项目：请在工作台创建一个"));
    } else {
      count.set_text(count_text(rows.size(), all, view.page, pages));
    }
    previous.set_hidden(view.page == 0);
    next.set_hidden(view.page + 1 >= pages);
    unreadable.set_text(unreadable_text(l->unreadable));
    unusable.set_text(unusable_text(*l));
    // The choice stays while its project is on the page shown; after turning the page it moves to
    // the first row there. Read before the options are replaced.
    std::optional<std::string> keep = chosen.value();
    if (!keep || std::none_of(options.begin(), options.end(), [&](const auto& o) { return o.first == *keep; }))
      keep = options.empty() ? std::nullopt : std::optional<std::string>(options.front().first);
    // options is compared first and moved only when it differs, so it must not be used after this
    // line.
    if (options != chosen.options()) chosen.set_options(std::move(options));
    chosen.set_value(keep);
    // The button offers the opposite of the chosen project's present mark, and its click handler
    // reads that offer back from the text set here.
    const bool is_archived = keep && std::any_of(l->projects.begin(), l->projects.end(),
                                                 [&](const ListedProject& p) { return p.id == *keep && p.archived; });
    archive.set_text(is_archived ? i18n::tr("取消归档") : i18n::trc("button", "归档"));
    for (ui::Button* b : {&archive, &rename, &trash}) b->set_hidden(!keep);
    // Last, so that the address holds the page after it was brought into range.
    page.set_address(view_href(view));
  };
  fill(std::move(listing));  // held by this visit no longer than it shows it

  search_button.on_click([state, fill, &search] {
    state->view.text = text::trim(search.value());
    state->view.page = 0;
    fill();
  });
  // One handler for the four filters, told apart by the member it sets. An event without a value
  // means no filter. The page goes back to the first, since the old number would point into a
  // different result.
  const auto on_select = [state, fill](std::string ListView::*field) {
    return [state, fill, field](const ui::Event& e) {
      state->view.*field = e.value.value_or("");
      state->view.page = 0;
      fill();
    };
  };
  discipline.on_change(on_select(&ListView::discipline));
  phase.on_change(on_select(&ListView::phase));
  mode.on_change(on_select(&ListView::mode));
  archived.on_change(on_select(&ListView::archived));
  sort.on_change([state, fill](const ui::Event& e) {
    // The option's value holds both the column and the direction; one that cannot be read leaves
    // the view untouched.
    const std::optional<SortOrder> order = e.value ? sort_order_of(*e.value) : std::nullopt;
    if (!order) return;
    state->view.sort = order->key;
    state->view.descending = order->descending;
    state->view.page = 0;
    fill();
  });
  previous.on_click([state, fill] {
    if (state->view.page > 0) --state->view.page;
    fill();
  });
  next.on_click([state, fill] {
    // Needs no upper bound here, as fill brings a page past the end back to the last one.
    ++state->view.page;
    fill();
  });
  // The view has not changed; fill runs so that the archive button's text matches the newly chosen
  // project.
  chosen.on_change([fill] { fill(); });

  rename.on_click([&page, fill, &chosen, &new_title, &manage_status] {
    if (!chosen.value()) return;
    const std::string id = *chosen.value();
    const std::string title = text::trim(new_title.value());
    if (title.empty()) {
      manage_status.set_text(i18n::tr("❌ 请填写新标题。"));
      return;
    }
    // The work may run after this handler has returned, when the lock comes free, and the user may
    // have chosen another project by then. So id and title are copied as they were at the click.
    with_project_lock(page, manage_status, id, [fill, id, title, &new_title, &manage_status] {
      try {
        // The new title goes into the head that change_head reads under the lock, not into the
        // listed row. change_head does the saving, so the function given to it only sets the
        // member.
        research::change_head(id, [&](engine::ProjectState& head) {
          head.title = title;
          return true;
        });
        project_listing_changed();
        // Cleared only on success; after a failure the typed title is still there for another try.
        new_title.set_value("");
        manage_status.set_text(i18n::fill(i18n::tr("✅ 已把 {0} 重命名为「{1}」。"), {id, title}));
      } catch (const std::exception& e) {
        manage_status.set_text(std::string("❌ ") + e.what());
      }
      fill();
    });
  });
  archive.on_click([fill, &chosen, &archive, &manage_status] {
    if (!chosen.value()) return;
    const std::string id = *chosen.value();
    // Does what the button offered when it was clicked, even if the mark has changed since. The
    // comparison needs the same text and the same "button" context as in fill.
    const bool to_archive = archive.text() == i18n::trc("button", "归档");
    try {
      engine::set_archived(id, to_archive);
      // The archive mark is not part of the project file, so the file stamps would not show this
      // change; telling the listing makes it read the marks again.
      project_listing_changed();
      manage_status.set_text(to_archive ? i18n::fill(i18n::tr("✅ 已归档 {0}：在“归档”中选“已归档的”可再看到它。"), {id})
                                        : i18n::fill(i18n::tr("✅ 已取消归档 {0}。"), {id}));
    } catch (const std::exception& e) {
      manage_status.set_text(std::string("❌ ") + e.what());
    }
    fill();
  });
  trash.on_click([fill, &chosen, &manage_status] {
    if (!chosen.value()) return;
    const std::string id = *chosen.value();
    // Asked before anything is moved, so that a project whose research is under way stays where it
    // is and the user is told why.
    if (research::runs().running(id)) {
      manage_status.set_text(i18n::fill(i18n::tr("❌ {0} 的研究正在进行，结束后才能移到回收站。"), {id}));
      return;
    }
    try {
      engine::move_to_trash(id);
      project_listing_changed();
      manage_status.set_text(i18n::fill(i18n::tr("✅ 已把 {0} 移到回收站，可在回收站中恢复。"), {id}));
    } catch (const engine::ShelfRefused& e) {
      manage_status.set_text(e.busy() ? i18n::tr(kLockRefusedText) : std::string("❌ ") + e.what());
    } catch (const std::exception& e) {
      manage_status.set_text(std::string("❌ ") + e.what());
    }
    // The moved project is no longer an option, so the choice passes to the first row. If it was
    // the only row of page 2, 50 projects remain, pages becomes 1 and the view returns to the
    // first page.
    fill();
  });
}

}  // namespace kestrova::desktop::console
