// The reference for the page bridge's round trips: a bare WebKitGTK window
// whose page posts one script message per call to a handler that answers it
// at once (the answer a JSON record, read by the page as the bridge's answers
// are). Prints {"serial": calls/s, "batched": calls/s} and ends; the timing
// loop is the one of bench/gtk_bridge_bench.py's page (roundtrip_timing.js).
//
// With --through-world the page reaches the same handler through the
// program's own page transport instead: the handler lives in the transport's
// script world and the page's calls cross to it by document events, as in
// the real program, with nothing else of the program in the way. Its figure
// against the plain one is the cost of the script-world hop alone.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "embedded/roundtrip_timing_js.h"
#include "platform/gtk/gtk_transport.h"

namespace {

// The page's own part; the timing loop is roundtrip_timing.js, put in front.
constexpr const char* PAGE = R"HTML(
const handler = window.webkit && window.webkit.messageHandlers.bare;
const call = handler ? function () {
  return handler.postMessage('["plugin:app|name",{}]').then(function (text) {
    const record = JSON.parse(text);
    if (record.ok !== true) throw new Error('refused');
    return record.value;
  });
} : function () {
  return __TALVION_IPC__.post('plugin:app|name', {});
};
window.addEventListener('load', async function () {
  document.title = 'result:' + JSON.stringify(await roundtrips(call));
});
</script></body></html>)HTML";

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
  JSCValue* answer =
      jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":true,\"value\":\"bench\"}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// The page gives its figures in its title.
void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  if (title == nullptr || !g_str_has_prefix(title, "result:")) return;
  std::printf("%s\n", title + 7);
  std::fflush(stdout);
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const bool through_world = argc > 1 && std::strcmp(argv[1], "--through-world") == 0;
  namespace transport = talvion::platform::gtk;
  const std::string handler = through_world ? std::string(transport::TRANSPORT_HANDLER) : "bare";
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(&on_message), nullptr);
  if (through_world) {
    transport::install_transport(manager);
  } else {
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare",
                                                                           nullptr);
  }
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
  g_signal_connect(view, "notify::title", G_CALLBACK(&on_title), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), view);
  const std::string page = "<!doctype html><html><body><script>\n" +
                           std::string(talvion::embedded::roundtrip_timing_js) + PAGE;
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "http://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(manager);
  return 0;
}
