// The reference for the page bridge's round trips: a bare WebKitGTK window
// whose page posts one script message per call to a handler that answers it
// at once (the answer a JSON record, read by the page as the bridge's answers
// are). Prints {"serial": calls/s, "batched": calls/s} and ends; the same
// timing as bench/gtk_bridge_bench.py's page (3 s each, batches of 100).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr const char* PAGE = R"HTML(<!doctype html><html><body><script>
const handler = window.webkit.messageHandlers.bare;
function call() {
  return handler.postMessage('["plugin:app|name",{}]').then(function (text) {
    const record = JSON.parse(text);
    if (record.ok !== true) throw new Error('refused');
    return record.value;
  });
}
async function serial(ms) {
  let count = 0;
  const end = performance.now() + ms;
  while (performance.now() < end) {
    await call();
    count++;
  }
  return count * 1000 / ms;
}
async function batched(ms) {
  let count = 0;
  const end = performance.now() + ms;
  while (performance.now() < end) {
    const calls = [];
    for (let i = 0; i < 100; i++) calls.push(call());
    await Promise.all(calls);
    count += 100;
  }
  return count * 1000 / ms;
}
window.addEventListener('load', async function () {
  await serial(500);
  const record = {serial: await serial(3000), batched: await batched(3000)};
  handler.postMessage('result:' + JSON.stringify(record));
});
</script></body></html>)HTML";

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
  gchar* text = jsc_value_to_string(value);
  if (g_str_has_prefix(text, "result:")) {
    std::printf("%s\n", text + 7);
    std::fflush(stdout);
    gtk_main_quit();
  } else {
    JSCValue* answer =
        jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":true,\"value\":\"bench\"}");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
  }
  g_free(text);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-with-reply-received::bare", G_CALLBACK(&on_message),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare", nullptr);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), PAGE, "http://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(manager);
  return 0;
}
