// The native window on Linux desktops: a GTK 3 window holding a WebKitGTK
// view of the page. The view keeps no data on disk and never leaves the
// page server's origin.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "ui/page.h"
#include "ui/window.h"

namespace kestrova::ui {

namespace {

// "http://127.0.0.1:8123/" for "http://127.0.0.1:8123/anything".
std::string origin_of(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  auto slash = url.find('/', scheme + 3);
  return slash == std::string::npos ? url + "/" : url.substr(0, slash + 1);
}

struct WindowState {
  std::string origin;
  const WindowOptions* options;
  GtkWidget* window = nullptr;
};

// The user asked to close the window: when there is a question to ask, the
// window closes only if the user answers so.
gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
  const auto* state = static_cast<const WindowState*>(data);
  const std::string question = state->options->close_question ? state->options->close_question() : std::string();
  if (question.empty()) return FALSE;
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", question.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), gtk_window_get_title(GTK_WINDOW(window)));
  const auto [keep_open, close_anyway] = state->options->answers_now
                                             ? state->options->answers_now()
                                             : std::pair{state->options->keep_open, state->options->close_anyway};
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), keep_open.c_str(), GTK_RESPONSE_CANCEL, close_anyway.c_str(),
                         GTK_RESPONSE_ACCEPT, nullptr);
  // The safe answer is the one Enter gives.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  const gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return answer == GTK_RESPONSE_ACCEPT ? FALSE : TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const auto* state = static_cast<const WindowState*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || std::string(uri).rfind(state->origin, 0) != 0) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  // Keep only what editing text needs (cut, copy, paste, ...).
  if (webkit_hit_test_result_context_is_editable(hit) || webkit_hit_test_result_context_is_selection(hit)) {
    GList* items = webkit_context_menu_get_items(menu);
    for (GList* it = items; it;) {
      auto* item = static_cast<WebKitContextMenuItem*>(it->data);
      it = it->next;
      switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
          break;
        default:
          webkit_context_menu_remove(menu, item);
      }
    }
    return FALSE;
  }
  return TRUE;  // no menu elsewhere
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  webkit_web_view_reload(view);
}

// The page's document title changed, as it does when the page is built
// again in another language: the window's title is asked for again.
void on_title_changed(WebKitWebView*, GParamSpec*, gpointer data) {
  const auto* state = static_cast<const WindowState*>(data);
  if (!state->options->title_now) return;
  const std::string title = state->options->title_now();
  if (title != gtk_window_get_title(GTK_WINDOW(state->window)))
    gtk_window_set_title(GTK_WINDOW(state->window), title.c_str());
}

}  // namespace

bool window_backend_available() { return true; }

void show_window(const WindowOptions& options) {
  // Scrollbars that stay visible: a page taller than the window shows that it
  // scrolls (overlay scrollbars appear only while the pointer moves).
  g_setenv("GTK_OVERLAY_SCROLLING", "0", FALSE);
  if (!gtk_init_check(nullptr, nullptr))
    throw Error(
        "cannot open a window: no graphical display is available; start it in a desktop session, or serve the "
        "page to a browser instead");
  WindowState state{origin_of(options.url), &options};

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  state.window = window;
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &state);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new_with_context(context);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &state);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title_changed), &state);

  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), options.url.c_str());
  gtk_main();
  g_object_unref(context);
}

}  // namespace kestrova::ui
