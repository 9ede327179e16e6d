// The connection page's tests: the service is asked as waiting work, with the
// values of the form as they were at the click, while both test buttons are
// busy.
#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include "common/text.h"
#include "desktop/settings/settings_page.h"
#include "i18n/catalogue.h"
#include "model/connection_check.h"

namespace kestrova::desktop {

namespace {

constexpr const char* kTesting = i18n::mark("⏳ 正在测试… {0} s");

void show_idle(SettingsPage& s) {
  s.check_list.set_busy(false);
  s.check_chat.set_busy(false);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += (out.empty() ? "" : "\n") + line;
  return out;
}

// Both test buttons come through here and share s.check, so a second test cannot start while one
// is pending. The form is read now, and later edits do not reach the running test.
void start_test(SettingsPage& s, model::ConnectionProbe probe) {
  if (s.check.pending()) return;
  const std::string typed = text::trim(s.api_key.value());
  const std::string base_url = text::trim(s.base_url.value());
  const std::string key = typed.empty() ? s.key : typed;
  const std::string model = text::trim(s.model.value());
  const double timeout = s.check_timeout;
  // Models listed by an earlier test may belong to another service, so they go before the new test
  // starts.
  s.model_list.set_options({});
  s.check = ui::wait(
      s.page,
      [=] {
        // The work uses copies only and touches no widget; the callbacks below do that.
        return probe == model::ConnectionProbe::ModelList ? model::check_model_list(base_url, key, model, timeout)
                                                          : model::check_chat(base_url, key, model, timeout);
      },
      [&s, model](const model::ConnectionReport& report) {
        show_idle(s);
        s.check_status.set_text(joined(report.lines));
        if (report.models.empty()) return;
        ui::Options options;
        for (const std::string& id : report.models) options.emplace_back(id, id);
        s.model_list.set_options(std::move(options));
        // The search needs report.models in sorted order. It looks for the model as it was at the
        // click, not as the input reads now.
        if (std::binary_search(report.models.begin(), report.models.end(), model)) s.model_list.set_value(model);
      },
      [&s](const std::exception_ptr& failure) {
        // The buttons and the progress text are reset first, because rethrowing leaves the
        // callback.
        show_idle(s);
        s.check_status.set_text("");
        std::rethrow_exception(failure);
      },
      [&s](std::chrono::seconds elapsed) {
        s.check_status.set_text(i18n::fill(i18n::tr(kTesting), {std::to_string(elapsed.count())}));
      });
  s.check_status.set_text(i18n::fill(i18n::tr(kTesting), {"0"}));
  // Set only once the wait exists: if starting it throws, the buttons are not left busy.
  s.check_list.set_busy(true);
  s.check_chat.set_busy(true);
}

}  // namespace

void test_model_list(SettingsPage& s) { start_test(s, model::ConnectionProbe::ModelList); }

void test_chat_message(SettingsPage& s) { start_test(s, model::ConnectionProbe::Chat); }

}  // namespace kestrova::desktop
